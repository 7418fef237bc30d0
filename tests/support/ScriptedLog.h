// Reader of the request logs of the scripted test servers (tests/scripted/ScriptedServer.h:
// the dispatch fixture and the stand-in tray).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testutil {

using OrderedPairs = std::vector<std::pair<std::string, std::string>>;

struct ScriptedPart {
    std::string name;
    std::string fileName;
    bool hasFileName = false;
    std::string contentType;
    long long length = 0;
    std::string sha256;
};

struct ScriptedRequest {
    long long seq = 0;
    long long timeMs = 0;  // wall clock, milliseconds
    std::string method;
    std::string path;
    std::string query;
    std::string remoteAddr;
    int remotePort = 0;    // a new port: a new connection
    std::string action;    // the `_action` field
    OrderedPairs headers;  // as received, in order
    OrderedPairs fields;   // form fields in order (file parts excluded)
    std::vector<ScriptedPart> parts;
    long long fileLength = -1;  // the "_file" part; -1 without one
    std::string fileSha256;
    std::string body;  // raw body (the first MiB)
    long long bodyLength = 0;
    int status = 0;  // 0: dropped
    int rule = -1;   // index of the script rule used

    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
    std::string Header(const std::string& name) const;  // any case
    std::vector<std::string> FieldNames() const;
    std::vector<std::string> HeaderNames() const;
};

// Every complete line of the log, in order.
std::vector<ScriptedRequest> ReadScriptedLog(const std::string& path);

}  // namespace testutil
