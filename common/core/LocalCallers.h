// Who may call the local servers: the callers an action may name, and what a request
// shows of its caller. Each module names the callers of every action in its action table
// (common/core/ActionTable.h), which both routers ask.
//
// Callers:
//   ListedPage      a browser page whose Origin (else the origin of its Referer) is in
//                   corvaneas.conf's "pageOrigins"
//   ManagementPage  the same with "managementOrigins"
//   Tray, Agent     the agent's own tray, the tray's own agent: the per-start secret
//                   (common/core/LocalSecret.h) and no Origin header
//   OtherAgent      another machine's agent: any peer
//   Loopback        any caller of this machine
// Every caller but OtherAgent must be the loopback peer, name the loopback in its Host
// header and be a process of the program's own user, of root or of a user named in
// corvaneas.conf's "localUsers" (the owner of its socket, as the kernel said when the
// connection was accepted: a header proves nothing about who sent it). A page is never an
// agent: a request with an Origin (or a Referer and no Origin) that is not listed is
// refused on every row, OtherAgent and Loopback included.
#pragma once

#include <string>
#include <vector>

struct mg_connection;

namespace local_callers {

enum Caller : unsigned {
    ListedPage = 1u << 0,
    ManagementPage = 1u << 1,
    Tray = 1u << 2,
    Agent = 1u << 3,
    OtherAgent = 1u << 4,
    Loopback = 1u << 5,
};

// What a request shows of its caller.
struct CallerFacts {
    bool loopbackPeer = false;
    bool loopbackHost = false;    // the Host header names the loopback
    bool page = false;            // an Origin or a Referer header is present: a page asks
    bool listedPage = false;      // its page origin is in "pageOrigins"
    bool managementPage = false;  // ... in "managementOrigins"
    bool secret = false;          // the per-start secret is right
    bool ownUser = false;         // a loopback connection of the program's user, root or a
                                  // user of "localUsers", as found when it was accepted
                                  // (CConnectionAdmission::IsDesktopConnection)
};

// Whether a caller with these facts is one of callers.
bool Admits(unsigned callers, const CallerFacts& facts);
// Whether the caller is this machine's own and no page: a Loopback caller without an
// Origin or Referer header (what opens a received file serves only it).
bool IsOwnCaller(const CallerFacts& facts);

// The facts of a request but those of its page (listedPage, managementPage). The users of
// corvaneas.conf's "localUsers" are the server's desktop users
// (CConnectionAdmission::SetDesktopUsers).
CallerFacts ReadFacts(const mg_connection* connection, bool loopbackPeer);
// Whether the request arrived on a connection that its caller has reset: then it is
// dropped unanswered (logged, and the connection serves nothing more), whatever it asks,
// since another socket may hold the same addresses and ports by now.
bool DropsResetConnection(mg_connection* connection);
// The page that asks: the Origin header, else the Referer; empty when neither.
std::string PageOf(const mg_connection* connection);
// Whether the Host header names the loopback (127.0.0.1, localhost, [::1]; any port).
bool IsLoopbackHost(const char* host);
// "scheme://host:port" of an http or https URL (scheme and host in lower case, the port
// given or the scheme's default); empty when the URL has no usable form.
std::string UrlOrigin(const std::string& url);
// Whether the origin of pageUrl is the origin of one of the listed texts.
bool IsListedOrigin(const std::string& pageUrl, const std::vector<std::string>& listed);

}  // namespace local_callers
