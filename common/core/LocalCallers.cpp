/*
 * Turns what a request shows of its sender into a set of facts and decides from them whether one
 * of the callers in a bit mask is asking. ReadFacts leaves the two list flags false, so a page is
 * refused by Admits until they are filled in, for which PageOf and IsListedOrigin give the means.
 * Origins are compared only after UrlOrigin has brought both sides to one form. Nothing is kept
 * between calls.
 */
#include "common/core/LocalCallers.h"

#include "common/core/CConnectionAdmission.h"
#include "common/core/CCorvLog.h"
#include "common/core/CSocketOwner.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalSecret.h"

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace local_callers {

bool Admits(unsigned callers, const CallerFacts& facts)
{
    // Agents and the tray send no Origin or Referer: a page that neither list names is a
    // foreign one.
    if (facts.page && !facts.listedPage && !facts.managementPage)
        return false;
    // Returns before the loopback tests, so a row that names OtherAgent takes any peer that is not
    // a foreign page.
    if (callers & OtherAgent)
        return true;
    // Every grant below rests on all three facts together; one missing fact refuses the caller
    // even when the secret is right.
    if (!facts.loopbackPeer || !facts.loopbackHost || !facts.ownUser)
        return false;
    if (callers & Loopback)
        return true;
    if ((callers & ListedPage) && facts.listedPage)
        return true;
    if ((callers & ManagementPage) && facts.managementPage)
        return true;
    // A page never passes by the secret: with callers = Tray and a listed page that sends the
    // right one, the page test still gives false.
    return (callers & (Tray | Agent)) != 0 && facts.secret && !facts.page;
}

// Admits alone would let a listed page through as Loopback, hence the separate page test.
bool IsOwnCaller(const CallerFacts& facts) { return !facts.page && Admits(Loopback, facts); }

CallerFacts ReadFacts(const mg_connection* connection, bool loopbackPeer)
{
    CallerFacts facts;
    facts.loopbackPeer = loopbackPeer;
    facts.loopbackHost = IsLoopbackHost(mg_get_header(connection, "Host"));
    // Presence counts, not content: an Origin of "null" makes the request a page, and since
    // UrlOrigin gives nothing for that text it can match no list.
    facts.page = mg_get_header(connection, "Origin") != nullptr || mg_get_header(connection, "Referer") != nullptr;
    facts.secret = local_secret::IsSecret(mg_get_header(connection, local_secret::SECRET_HEADER));
    // The connection is asked only for a loopback peer, so ownUser is never true without
    // loopbackPeer.
    facts.ownUser = loopbackPeer && CConnectionAdmission::IsDesktopConnection(connection);
    return facts;
}

bool DropsResetConnection(mg_connection* connection)
{
    const int socket = mg_get_connection_socket(connection);
    // Without a socket there is nothing to test, and the request is treated as not reset.
    if (socket < 0 || CSocketOwner::IsOpen(socket))
        return false;
    mg_disable_keep_alive(connection);
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string path = info != nullptr && info->local_uri != nullptr ? info->local_uri : "";
    CCorvLog().Write(
        LOG_LEVEL_ERROR,
        PrintableText(path.substr(0, 64)) + ": a request on a connection its caller has reset, dropped\r\n",
        LOG_LAYOUT_TIME);
    return true;
}

// Gives the header as sent, so a Referer still carries its path; compare it through
// IsListedOrigin, not as text.
std::string PageOf(const mg_connection* connection)
{
    if (connection == nullptr)
        return std::string();
    if (const char* origin = mg_get_header(connection, "Origin"))
        return origin;
    if (const char* referer = mg_get_header(connection, "Referer"))
        return referer;
    return std::string();
}

bool IsLoopbackHost(const char* host)
{
    if (host == nullptr)
        return false;
    std::string name = host;
    // Brackets come first because an IPv6 address holds colons itself: "[::1]:8080" splits into
    // "[::1]" and ":8080", while "[::1]:" and "[::1]x" are refused.
    if (!name.empty() && name[0] == '[') {
        const size_t closing = name.find(']');
        if (closing == std::string::npos)
            return false;
        const std::string rest = name.substr(closing + 1);
        name = name.substr(0, closing + 1);
        if (!rest.empty() &&
            (rest[0] != ':' || rest.size() == 1 || rest.find_first_not_of("0123456789", 1) != std::string::npos))
            return false;
        return name == "[::1]";
    }
    const size_t colon = name.find(':');
    // The first colon starts the port, so "localhost:80:90" leaves "80:90", which is not all
    // digits, and is refused.
    if (colon != std::string::npos) {
        const std::string port = name.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        name.resize(colon);
    }
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "127.0.0.1" || name == "localhost";
}

std::string UrlOrigin(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::string();
    std::string scheme = url.substr(0, schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https")
        return std::string();
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    std::string authority = url.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::string();
    std::string host = authority;
    std::string port;
    const size_t closing = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (closing == std::string::npos || colon > closing)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
            return std::string();
        // Drops leading zeros but keeps one digit: "0080" becomes "80", and "000", where no other
        // digit is found, becomes "0".
        port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
    }
    if (host.empty())
        return std::string();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (port.empty())
        port = scheme == "https" ? "443" : "80";
    return scheme + "://" + host + ":" + port;
}

bool IsListedOrigin(const std::string& pageUrl, const std::vector<std::string>& listed)
{
    const std::string origin = UrlOrigin(pageUrl);
    // Without this test a page without a usable origin would equal any list entry that has none
    // either, both being empty.
    if (origin.empty())
        return false;
    for (const std::string& text : listed) {
        if (UrlOrigin(text) == origin)
            return true;
    }
    return false;
}

}  // namespace local_callers
