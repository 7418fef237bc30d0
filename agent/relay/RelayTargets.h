// Where the relay may send: http or https URLs only, and never a local address on one of
// the agent's or the tray's own listening ports (that would reach the loopback-only
// modules from another machine). The address rule is applied to every address a request
// connects to, after name resolution.
#pragma once

#include <set>
#include <string>

#include "common/core/CCorvCURL.h"

namespace relay_target {

// Whether the URL's scheme is http or https (any letter case).
bool IsWebUrl(const std::wstring& url);
// The connect check for the given own ports; a refused address is written to the error log.
CCorvCURL::AddressCheck OwnPortsCheck(const std::set<int>& ports);
// Whether an address (IPv4, IPv6 or IPv4-mapped) is one of this host's: loopback,
// unspecified, or held by a local interface.
bool IsLocalAddress(const struct sockaddr* address);

}  // namespace relay_target
