// The request-facing side of the form parser: the framing checks and the body read from
// a server connection. Kept apart from the parser proper, which the fuzz targets link alone.
#include "common/core/CCorvParser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <civetweb.h>

#include "common/core/CConnectionAdmission.h"
#include "common/core/CCorvLog.h"

namespace {

// The body is read by its Content-Length alone: a request that frames it otherwise
// (a transfer coding such as chunked) or names two different lengths is refused, so the
// server and the module never disagree on where the body ends.
bool SingleFraming(const struct mg_request_info* info)
{
    if (info == nullptr)
        return false;
    const char* length = nullptr;
    const int count = std::min(info->num_headers, MG_MAX_HEADERS);
    for (int i = 0; i < count; ++i) {
        const char* name = info->http_headers[i].name;
        const char* value = info->http_headers[i].value ? info->http_headers[i].value : "";
        if (name == nullptr)
            continue;
        if (mg_strcasecmp(name, "Transfer-Encoding") == 0 && mg_strcasecmp(value, "identity") != 0)
            return false;
        if (mg_strcasecmp(name, "Content-Length") == 0) {
            if (length != nullptr && std::strcmp(length, value) != 0)
                return false;
            length = value;
        }
    }
    return true;
}

}  // namespace

bool CCorvParser::Parse(struct mg_connection* connection)
{
    if (connection == nullptr)
        return false;
    const struct mg_request_info* info = mg_get_request_info(connection);
    const char* method = info ? info->request_method : nullptr;
    if (method != nullptr && std::strcmp(method, "POST") == 0 && !SingleFraming(info))
        return false;
    // A sender that waits for leave to send its body (curl does for large bodies) gets it
    // here: the server answers it only on its own file paths, and the sender would stall.
    const char* expect = mg_get_header(connection, "Expect");
    if (method != nullptr && std::strcmp(method, "POST") == 0 && expect != nullptr &&
        mg_strcasecmp(expect, "100-continue") == 0) {
        static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (mg_write(connection, CONTINUE, sizeof(CONTINUE) - 1) != static_cast<int>(sizeof(CONTINUE) - 1))
            return false;
    }
    // Fields of a connection that is not the desktop user's own count against the bound of
    // other machines' requests.
    SetBounded(!CConnectionAdmission::IsDesktopConnection(connection));
    BodyReader reader = [connection](char* buffer, unsigned long long size) -> long long {
        return mg_read(connection, buffer, static_cast<size_t>(size));
    };
    const bool parsed =
        Parse(method, mg_get_header(connection, "Content-Length"), mg_get_header(connection, "Origin"), reader);
    if (!parsed && (m_notMultipart || IsOverFieldBound())) {
        const char* path = info && info->local_uri ? info->local_uri : "";
        const char* why = m_notMultipart ? " - not a multipart form\r\n"
                                         : " - form fields over the memory bound of other machines' requests\r\n";
        CCorvLog().Write(LOG_LEVEL_ERROR, std::string(path) + why, LOG_LAYOUT_TIME);
    }
    // Refused fields are dropped at once, not when the module ends.
    if (!parsed && IsOverFieldBound())
        DropFields();
    return parsed;
}
