/*
 * Sorts accepted connections into those of the desktop user, which are not counted, and all
 * others, which count against a limit per address. The server calls Accept first; a loopback
 * connection whose owner is not known yet goes through Deferred to one reader thread, which
 * decides it in ReadOwners. Admit and Release must pair up, since they keep the shared count map.
 * The lock guards that map, the waiting list and the stop flag. Options and SetCallbacks come
 * before the server starts, Stop before it ends.
 */
#include "common/core/CConnectionAdmission.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <civetweb.h>

#include "common/core/CCorvParser.h"
#include "common/core/CSocketOwner.h"

namespace {

constexpr int DEFAULT_WORKERS = 50;

// The server carries this object as its user data. A null result means that no admission applies,
// and Accept then takes the connection without counting it.
CConnectionAdmission* Of(const mg_context* context)
{
    return context ? static_cast<CConnectionAdmission*>(mg_get_user_data(context)) : nullptr;
}

// A count from the environment variable, else the fallback.
int FromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "500x" stops at the "x" and gives the fallback, as does
    // "-1", while "0" is accepted.
    return *end == '\0' && value >= 0 && value <= 1000000000 ? static_cast<int>(value) : fallback;
}

}  // namespace

CConnectionAdmission::CConnectionAdmission(const Limits& limits) : m_limits(limits)
{
    const char* readings = std::getenv(READINGS_FILE_VARIABLE);
    if (readings != nullptr)
        m_readingsFile = readings;
}

CConnectionAdmission::~CConnectionAdmission() { Stop(); }

std::vector<const char*> CConnectionAdmission::Options(const char** options)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stop leaves this flag set; without clearing it, connections with an unknown owner would
        // no longer be set aside after a restart.
        m_stopping = false;
    }
    std::vector<const char*> list;
    const char* given = nullptr;
    for (const char** option = options; option != nullptr && option[0] != nullptr && option[1] != nullptr;
         option += 2) {
        if (std::strcmp(option[0], "num_threads") == 0) {
            given = option[1];
            continue;
        }
        list.push_back(option[0]);
        list.push_back(option[1]);
    }
    // A count the server would refuse stays as given (the start fails as it did). Other
    // machines have at least four times one address's share: a peer that keeps every
    // rule holds at most a quarter of their workers.
    const int workers = given ? std::atoi(given) : DEFAULT_WORKERS;
    // With 50 workers asked for and a perPeer of 20, this is max(50, 4 * 20) = 80; with 4 reserved
    // workers the server is told "84". The verbatim branch below runs only when a count was given,
    // because the default is positive.
    const int remote = std::max(workers, REMOTE_WORKERS_PER_PEER_SHARE * m_limits.perPeer);
    m_threads = workers > 0 ? std::to_string(remote + m_limits.reservedWorkers) : std::string(given);
    m_reserved = std::to_string(m_limits.reservedWorkers);
    m_headerTimeout = std::to_string(m_limits.headerTimeoutMs);
    m_bodyMinRate = std::to_string(FromEnvironment(BODY_MIN_RATE_VARIABLE, m_limits.bodyMinRate));
    m_bodyGrace = std::to_string(FromEnvironment(BODY_GRACE_VARIABLE, m_limits.bodyGraceMs));
    m_bodyWindow = std::to_string(FromEnvironment(BODY_WINDOW_VARIABLE, m_limits.bodyWindowMs));
    m_answerWindow = std::to_string(FromEnvironment(ANSWER_WINDOW_VARIABLE, m_limits.answerWindowMs));
    // The pointers lead into the member strings, so they are taken after the last assignment. They
    // hold until the next call of Options or the end of this object.
    for (const char* item :
         {"num_threads", m_threads.c_str(), "priority_threads", m_reserved.c_str(), "header_timeout_ms",
          m_headerTimeout.c_str(), "body_min_rate", m_bodyMinRate.c_str(), "body_grace_ms", m_bodyGrace.c_str(),
          "body_window_ms", m_bodyWindow.c_str(), "answer_window_ms", m_answerWindow.c_str()})
        list.push_back(item);
    list.push_back(nullptr);
    return list;
}

void CConnectionAdmission::SetCallbacks(mg_callbacks& callbacks) const
{
    callbacks.accept_connection = &CConnectionAdmission::Accept;
    callbacks.connection_released = &CConnectionAdmission::Release;
    callbacks.connection_deferred = &CConnectionAdmission::Deferred;
}

void CConnectionAdmission::Stop()
{
    std::thread reader;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        // The thread is taken out under the lock but joined without it: ReadOwners needs the lock
        // to finish, so joining while holding it would deadlock. A second Stop finds no thread to
        // join.
        reader.swap(m_reader);
    }
    m_wake.notify_all();
    if (reader.joinable())
        reader.join();
}

void CConnectionAdmission::SetDesktopUsers(const std::vector<std::string>& names)
{
    m_desktopUsers.clear();
    std::vector<char> buffer(16384);
    for (const std::string& name : names) {
        passwd entry;
        passwd* found = nullptr;
        // A failed look-up, also one whose entry does not fit the buffer, leaves the name out just
        // like an unknown user.
        if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            m_desktopUsers.push_back(found->pw_uid);
    }
}

bool CConnectionAdmission::IsDesktopUser(uid_t uid) const
{
    // The list is read without the lock by both the accepting and the reader thread, so it must
    // not change while a server runs.
    return uid == 0 || uid == geteuid() ||
           std::find(m_desktopUsers.begin(), m_desktopUsers.end(), uid) != m_desktopUsers.end();
}

int CConnectionAdmission::RemoteConnections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int total = 0;
    for (const auto& entry : m_held)
        total += entry.second;
    return total;
}

bool CConnectionAdmission::OwnerOf(const mg_connection* connection, uid_t& owner)
{
    const long long tag = mg_get_connection_tag(connection);
    // A negative tag means that no owner was recorded for the connection.
    if (tag < 0)
        return false;
    owner = static_cast<uid_t>(tag);
    return true;
}

bool CConnectionAdmission::IsDesktopConnection(const mg_connection* connection)
{
    uid_t owner = 0;
    const CConnectionAdmission* self = connection ? Of(mg_get_context(connection)) : nullptr;
    return self != nullptr && OwnerOf(connection, owner) && self->IsDesktopUser(owner);
}

std::string CConnectionAdmission::PeerKey(const std::string& address)
{
    if (CCorvParser::IsLoopbackAddress(address))
        return "loopback";
    in6_addr v6{};
    char v4[INET_ADDRSTRLEN];
    // A mapped address holds its IPv4 part in bytes 12 to 15 of the 16. Turning it into plain IPv4
    // text makes both spellings share one count.
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6) &&
        inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof(v4)) != nullptr)
        return v4;
    return address;
}

int CConnectionAdmission::Admit(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The first connection of an address creates its entry at 0. With a perPeer of 3, the fourth
    // one held at the same time is refused.
    int& held = m_held[PeerKey(address)];
    if (held >= m_limits.perPeer)
        return 0;
    ++held;
    return 1;
}

// The result tells the server what to do: 0 refuses, 1 takes the connection as a counted one, 2
// takes it as the desktop user's, and 3 sets it aside for Deferred. A loopback connection of some
// other user falls through to Admit and shares the single loopback count.
int CConnectionAdmission::Accept(const mg_context* context, int socket, const char* address, long long* owner)
{
    CConnectionAdmission* self = Of(context);
    if (self == nullptr || address == nullptr)
        return 1;
    if (CCorvParser::IsLoopbackAddress(address)) {
        uid_t found = 0;
        switch (CSocketOwner::OfPeerBySockDiag(socket, found)) {
        case CSocketOwner::Lookup::Owned:
            if (owner != nullptr)
                *owner = static_cast<long long>(found);
            if (self->IsDesktopUser(found))
                return 2;
            break;
        case CSocketOwner::Lookup::Unknown: {
            // Set aside for the reader (Deferred).
            std::lock_guard<std::mutex> guard(self->m_lock);
            // Once stopping, no reader may be there to decide it, so the connection is counted
            // like one from another machine.
            if (!self->m_stopping)
                return 3;
            break;
        }
        case CSocketOwner::Lookup::NotOwned:
            break;
        }
    }
    return self->Admit(address);
}

void CConnectionAdmission::Deferred(const mg_context* context, int socket, const char* address)
{
    CConnectionAdmission* self = Of(context);
    if (self != nullptr) {
        std::lock_guard<std::mutex> guard(self->m_lock);
        if (!self->m_stopping) {
            self->m_waiting.push_back({context, socket, address ? address : ""});
            try {
                // The reader starts with the first connection set aside, and again after Stop has
                // taken the earlier thread away.
                if (!self->m_reader.joinable())
                    self->m_reader = std::thread(&CConnectionAdmission::ReadOwners, self);
                self->m_wake.notify_one();
                return;
            } catch (const std::system_error&) {
                // The lock has been held since the push, so the last entry is still this
                // connection. It is then refused below, so that it does not stay undecided.
                self->m_waiting.pop_back();
            }
        }
    }
    mg_admit_connection(context, socket, 0, -1);
}

void CConnectionAdmission::ReadOwners()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // A stop alone does not end the thread: it returns only when the list is empty, so
        // whatever was waiting at Stop is still decided.
        m_wake.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
        if (m_waiting.empty())
            return;
        std::vector<Waiting> taken;
        // Taking the whole list and dropping the lock lets the accepting thread set more
        // connections aside during the slow reading; those wait for the next round.
        taken.swap(m_waiting);
        lock.unlock();
        std::vector<int> sockets;
        sockets.reserve(taken.size());
        for (const Waiting& waiting : taken)
            sockets.push_back(waiting.socket);
        // One reading, begun after each of them was accepted, for all of them.
        const std::vector<long long> owners = CSocketOwner::OfPeersByProcNet(sockets);
        ++m_readings;
        if (!m_readingsFile.empty()) {
            // Before the connections it decides are served; whole or not at all.
            const std::string aside = m_readingsFile + ".new";
            if (FILE* file = std::fopen(aside.c_str(), "we")) {
                const bool written = std::fprintf(file, "%lu\n", m_readings) > 0;
                if (std::fclose(file) == 0 && written)
                    std::rename(aside.c_str(), m_readingsFile.c_str());
            }
        }
        for (size_t i = 0; i < taken.size(); ++i) {
            const long long owner = owners[i];
            // Owners are matched to connections by position. Admit takes the lock itself, so this
            // loop must run without it.
            const int admitted = owner >= 0 && IsDesktopUser(static_cast<uid_t>(owner)) ? 2 : Admit(taken[i].address);
            // Admit has already counted the connection; when the server reports 0 for it, that
            // place is given back here. Code 2 was not counted, so it has nothing to return.
            if (mg_admit_connection(taken[i].context, taken[i].socket, admitted, owner) == 0 && admitted == 1)
                Release(taken[i].context, taken[i].address.c_str(), admitted);
        }
        lock.lock();
    }
}

void CConnectionAdmission::Release(const mg_context* context, const char* address, int admitted)
{
    CConnectionAdmission* self = Of(context);
    if (self == nullptr || address == nullptr || admitted != 1)
        return;
    std::lock_guard<std::mutex> guard(self->m_lock);
    auto it = self->m_held.find(PeerKey(address));
    // The entry goes with its last connection, so the map does not grow with every address ever
    // seen.
    if (it != self->m_held.end() && --it->second <= 0)
        self->m_held.erase(it);
}
