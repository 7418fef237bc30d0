#include "tray/server/TrayAnswers.h"

#include <civetweb.h>

namespace {

const char* const CORS_BLOCK =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";

}  // namespace

bool WriteAll(mg_connection* connection, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const int n = mg_write(connection, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void WriteFailureAnswer(mg_connection* connection, const std::string& body)
{
    WriteAll(connection, std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n") + CORS_BLOCK +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void WritePlainAnswer(mg_connection* connection, const std::string& body)
{
    WriteAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string CorsAnswerHead(std::size_t bodyLength)
{
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") + CORS_BLOCK +
           "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
}

void WriteCorsAnswer(mg_connection* connection, const std::string& body)
{
    // The head goes first: a long body is not copied once more behind it.
    if (WriteAll(connection, CorsAnswerHead(body.size())))
        WriteAll(connection, body);
}
