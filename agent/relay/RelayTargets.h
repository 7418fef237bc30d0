// Where the relay may send: http or https URLs only, and never a local address on one of
// the agent's or the tray's own listening ports (that would reach the loopback-only
// modules from another machine). The address rule is applied to every address a request
// connects to, after name resolution, redirects and URLs from answers alike: libcurl asks
// it for the address it is about to connect the socket to.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "common/core/CCorvCURL.h"

namespace relay_target {

// The own ports as they are at the moment of a connect.
typedef std::function<std::set<int>()> PortSource;

// Whether the URL's scheme is http or https (any letter case).
bool IsWebUrl(const std::wstring& url);
// Adds the tray's ports for its HTTPS port (0: none): that one and its plain-HTTP port.
void AddTrayPorts(int httpsPort, std::set<int>& ports);
// The connect check against the own ports; a refused address is written to the error log.
CCorvCURL::AddressCheck OwnPortsCheck(const PortSource& ports);
// Whether an address (IPv4, IPv6 or IPv4-mapped) is one of this host's: loopback,
// unspecified, or held by a local interface.
bool IsLocalAddress(const struct sockaddr* address);

}  // namespace relay_target
