#include "tests/support/ScriptedLog.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <rapidjson/document.h>

#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

std::string Text(const rapidjson::Value& object, const char* name)
{
    if (!object.HasMember(name) || !object[name].IsString())
        return std::string();
    return std::string(object[name].GetString(), object[name].GetStringLength());
}

long long Number(const rapidjson::Value& object, const char* name)
{
    if (!object.HasMember(name) || !object[name].IsInt64())
        return 0;
    return object[name].GetInt64();
}

OrderedPairs Pairs(const rapidjson::Value& object, const char* name)
{
    OrderedPairs out;
    if (!object.HasMember(name) || !object[name].IsArray())
        return out;
    for (const auto& item : object[name].GetArray()) {
        if (item.IsArray() && item.Size() == 2 && item[0].IsString() && item[1].IsString())
            out.emplace_back(std::string(item[0].GetString(), item[0].GetStringLength()),
                             std::string(item[1].GetString(), item[1].GetStringLength()));
    }
    return out;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string ScriptedRequest::Field(const std::string& name) const
{
    for (const auto& field : fields)
        if (field.first == name)
            return field.second;
    return std::string();
}

bool ScriptedRequest::HasField(const std::string& name) const
{
    for (const auto& field : fields)
        if (field.first == name)
            return true;
    return false;
}

std::string ScriptedRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
        if (Lower(header.first) == Lower(name))
            return header.second;
    return std::string();
}

std::vector<std::string> ScriptedRequest::FieldNames() const
{
    std::vector<std::string> names;
    for (const auto& field : fields)
        names.push_back(field.first);
    return names;
}

std::vector<std::string> ScriptedRequest::HeaderNames() const
{
    std::vector<std::string> names;
    for (const auto& header : headers)
        names.push_back(header.first);
    return names;
}

std::vector<ScriptedRequest> ReadScriptedLog(const std::string& path)
{
    std::vector<ScriptedRequest> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // a line still being written
        rapidjson::Document d;
        d.Parse(line.c_str(), line.size());
        if (d.HasParseError() || !d.IsObject())
            continue;
        ScriptedRequest r;
        r.seq = Number(d, "seq");
        r.timeMs = Number(d, "time_ms");
        r.method = Text(d, "method");
        r.path = Text(d, "path");
        r.query = Text(d, "query");
        r.remoteAddr = Text(d, "remote_addr");
        r.remotePort = static_cast<int>(Number(d, "remote_port"));
        r.action = Text(d, "action");
        r.headers = Pairs(d, "headers");
        r.fields = Pairs(d, "fields");
        if (d.HasMember("parts") && d["parts"].IsArray()) {
            for (const auto& p : d["parts"].GetArray()) {
                ScriptedPart part;
                part.name = Text(p, "name");
                part.fileName = Text(p, "filename");
                part.hasFileName = p.HasMember("has_filename") && p["has_filename"].IsTrue();
                part.contentType = Text(p, "content_type");
                part.length = Number(p, "length");
                part.sha256 = Text(p, "sha256");
                r.parts.push_back(part);
            }
        }
        r.fileLength = d.HasMember("file_length") && d["file_length"].IsInt64() ? d["file_length"].GetInt64() : -1;
        r.fileSha256 = Text(d, "file_sha256");
        r.body = Text(d, "body");
        r.bodyLength = Number(d, "body_length");
        r.status = static_cast<int>(Number(d, "status"));
        r.rule = d.HasMember("rule") && d["rule"].IsInt() ? d["rule"].GetInt() : -1;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace testutil
