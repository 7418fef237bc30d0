// Which connections a local server takes, decided when it accepts them, so that nobody
// else can take the workers that the desktop user's own callers need: connections of the
// desktop user's processes (the program's user, root and the users it is given, as the
// owner of the connection's far end says) are served first, also by workers kept for them
// alone, and the accepting thread waits for a worker for them only. Every other
// connection (another machine's, another user's on this machine, or a loopback one whose
// owner cannot be told) is admitted as another machine's: one address holds at most a few
// connections at once (more are closed at once), it is closed at once when its queue is
// full, a new connection must complete its TLS handshake and first headers within a short
// time, and the bodies of its requests and its answers must keep a minimum rate over every
// window once the connection has spent a grace waiting for the peer (a slower one is
// closed); an answer's progress is what the peer acknowledged, so a steady reader on a
// thin link keeps it.
//
// One address: the whole loopback (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104) is one, and an
// IPv4-mapped address is its IPv4 address.
//
// The owner of a loopback connection's far end is learned here, once, before any of its
// bytes is read; requests read it with OwnerOf. Through sock_diag the accepting thread asks
// for each connection (one exact look-up); where only /proc/net/tcp and tcp6 can tell, it
// sets the connection aside for a reader thread instead, which takes every connection set
// aside, reads the tables once for all of them and then hands each to the server's queues
// (or closes it): the accepting thread never waits for a reading.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mg_callbacks;
struct mg_connection;
struct mg_context;

class CConnectionAdmission {
public:
    // The body rule of web servers' request time-outs: 500 bytes/s after 20 s, kept over
    // every 10 s of waiting for a body (a burst buys no stall) and over every 60 s for an
    // answer (longer than TCP's back-off after losses).
    static constexpr int BODY_MIN_RATE = 500;
    static constexpr int BODY_GRACE_MS = 20000;
    static constexpr int BODY_WINDOW_MS = 10000;
    static constexpr int ANSWER_WINDOW_MS = 60000;
    struct Limits {
        int reservedWorkers;              // workers that serve loopback connections only
        int perPeer;                      // connections one other address may hold at once
        int headerTimeoutMs;              // handshake and first headers of a connection
        int bodyMinRate = BODY_MIN_RATE;  // bytes/s a body must keep over each window after the grace
        int bodyGraceMs = BODY_GRACE_MS;
        int bodyWindowMs = BODY_WINDOW_MS;
        int answerWindowMs = ANSWER_WINDOW_MS;
    };
    // Environment variables that replace the rate, grace and windows (tests).
    static constexpr const char* BODY_MIN_RATE_VARIABLE = "CORVANE_BODY_MIN_RATE";
    static constexpr const char* BODY_GRACE_VARIABLE = "CORVANE_BODY_GRACE_MS";
    static constexpr const char* BODY_WINDOW_VARIABLE = "CORVANE_BODY_WINDOW_MS";
    static constexpr const char* ANSWER_WINDOW_VARIABLE = "CORVANE_ANSWER_WINDOW_MS";
    // A file that gets the count of the reader's readings of the socket tables after each
    // one (tests: how long a connection waited, in readings).
    static constexpr const char* READINGS_FILE_VARIABLE = "CORVANE_OWNER_READINGS_FILE";

    explicit CConnectionAdmission(const Limits& limits);
    ~CConnectionAdmission();
    CConnectionAdmission(const CConnectionAdmission&) = delete;
    CConnectionAdmission& operator=(const CConnectionAdmission&) = delete;

    // Workers for other machines: at least this many times the connections one address
    // may hold.
    static constexpr int REMOTE_WORKERS_PER_PEER_SHARE = 4;

    // The server's option list (name/value pairs ended by a null name) with the workers
    // for other machines ("num_threads", 50 when absent, raised to at least
    // REMOTE_WORKERS_PER_PEER_SHARE times perPeer; a count that is not positive stays as
    // given), the reserved ones added, and the admission options (the rate, grace and
    // windows from the environment variables when they hold a count); null-terminated. The
    // texts live in this object.
    std::vector<const char*> Options(const char** options);
    // Sets the admission callbacks; mg_start must get this object as its user data.
    void SetCallbacks(mg_callbacks& callbacks) const;
    // Before mg_stop of the servers it serves: the connections set aside are decided (or
    // closed) and the reader thread ends; the connections accepted after it are decided
    // without it. Options() readies it for the next start.
    void Stop();
    // The desktop user's users besides the program's own and root: user names, looked up
    // now (a name no user has is left out). Set before the server starts.
    void SetDesktopUsers(const std::vector<std::string>& names);

    // Connections that other addresses hold now.
    int RemoteConnections() const;
    // The address that the per-address limit counts a connection from (remote_addr text).
    static std::string PeerKey(const std::string& address);

    // The user that held the far end of a loopback connection when it was accepted, while
    // this end stayed open; false for any other connection.
    static bool OwnerOf(const mg_connection* connection, uid_t& owner);
    // Whether a connection was accepted as the desktop user's own: a loopback one whose
    // owner is the program's user, root or one of the desktop users.
    static bool IsDesktopConnection(const mg_connection* connection);

private:
    static int Accept(const mg_context* context, int socket, const char* address, long long* owner);
    static void Release(const mg_context* context, const char* address, int admitted);
    static void Deferred(const mg_context* context, int socket, const char* address);
    // Takes one connection of another address, or refuses it: 1 or 0.
    int Admit(const std::string& address);
    // Decides the connections set aside, a reading of the socket tables at a time.
    void ReadOwners();
    bool IsDesktopUser(uid_t uid) const;

    struct Waiting {
        const mg_context* context;
        int socket;
        std::string address;
    };

    const Limits m_limits;
    std::string m_threads;
    std::string m_reserved;
    std::string m_headerTimeout;
    std::string m_bodyMinRate;
    std::string m_bodyGrace;
    std::string m_bodyWindow;
    std::string m_answerWindow;
    mutable std::mutex m_lock;
    std::vector<uid_t> m_desktopUsers;  // besides the program's user and root
    std::map<std::string, int> m_held;  // per address, of the connections not the desktop user's
    std::vector<Waiting> m_waiting;     // set aside for the reader
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_reader;  // started by the first connection set aside
    std::string m_readingsFile;
    unsigned long m_readings = 0;
};
