#include "agent/core/AgentAnswers.h"

#include <civetweb.h>

const char* const AGENT_CORS_BLOCK =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";

namespace {

std::string Answer(const char* statusLine, bool cors, const std::string& body)
{
    std::string text = statusLine;
    text += "\r\nContent-Type: text/html\r\n";
    if (cors)
        text += AGENT_CORS_BLOCK;
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

}  // namespace

std::string FailureAnswerText(const std::string& body)
{
    return Answer("HTTP/1.1 500 Internal Server Error", true, body);
}

std::string SuccessAnswerText(const std::string& body) { return Answer("HTTP/1.1 200 OK", true, body); }

std::string SuccessAnswerTextWithoutCors(const std::string& body) { return Answer("HTTP/1.1 200 OK", false, body); }

bool WriteAnswerBytes(mg_connection* connection, const std::string& bytes)
{
    if (connection == nullptr)
        return false;
    return mg_write(connection, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

bool WriteFailureAnswer(mg_connection* connection, const std::string& body)
{
    return WriteAnswerBytes(connection, FailureAnswerText(body));
}

bool WriteSuccessAnswer(mg_connection* connection, const std::string& body)
{
    return WriteAnswerBytes(connection, SuccessAnswerText(body));
}

bool WriteSuccessAnswerWithoutCors(mg_connection* connection, const std::string& body)
{
    return WriteAnswerBytes(connection, SuccessAnswerTextWithoutCors(body));
}
