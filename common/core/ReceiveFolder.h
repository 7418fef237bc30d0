// The path rule of the receiving modules (the agent's /upload and relay, the tray's
// /upload): every file a peer names stays under the destination folder.
#pragma once

#include <string>

namespace receive {

// The relay's own folder in a destination folder, where it keeps the transfers it holds:
// no path of the receiving modules names it or anything in it.
inline constexpr const char* RELAY_FOLDER_NAME = ".corvane-relay";

// The folder part of a path ("/" for "/x", "." without a slash).
std::string ParentOf(const std::string& path);

// The real path of the destination folder; empty when it is not set, not an existing
// folder, or the root folder.
std::string DestinationRoot(const std::string& destPath);
// path made absolute and normalised (no ".", ".." or repeated "/"); empty when it holds
// a control character or is not below root (root itself excluded), or when the longest
// part of it that exists resolves (through symbolic links) outside root. A path below the folder as
// configured (before its links were resolved) is taken as the same path below root. The
// relay's folder (RELAY_FOLDER_NAME right below root) and what lies in it are refused too,
// named or reached through a link.
std::string InsidePath(const std::string& root, const std::string& configured, const std::string& path);

}  // namespace receive
