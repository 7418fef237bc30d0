// The local address of GetLocalIP for frequent callers: looked up again once the last
// look-up is a second old, so a burst of calls costs one interface walk.
#pragma once

#include <string>

std::wstring GetRecentLocalIP();
