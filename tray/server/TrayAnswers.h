// The answer shapes of the tray's local server.
#pragma once

#include <cstddef>
#include <string>

struct mg_connection;

inline constexpr const char* CORVANEST_VERSION = "1.1.3.357";

// "HTTP/1.1 500 Internal Server Error", text/html, the CORS block, then the body's length.
void WriteFailureAnswer(mg_connection* connection, const std::string& body = "");
// "HTTP/1.1 200 OK", text/html and the body's length; no CORS block.
void WritePlainAnswer(mg_connection* connection, const std::string& body);
// "HTTP/1.1 200 OK", text/html, the CORS block and the body's length.
void WriteCorsAnswer(mg_connection* connection, const std::string& body);
// The header lines of that answer for a body of the length, with the empty line.
std::string CorsAnswerHead(std::size_t bodyLength);
// Every byte of the text, or false when the connection fails.
bool WriteAll(mg_connection* connection, const std::string& text);
