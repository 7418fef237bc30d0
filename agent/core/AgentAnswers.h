// Answer blocks of the agent's local server. The router writes them, and every request
// module of the agent writes its own answers with them, so the texts exist once:
//   failure:            "HTTP/1.1 500 Internal Server Error", text/html, CORS block, body
//   success:            "HTTP/1.1 200 OK", text/html, CORS block, body
//   success, no CORS:   "HTTP/1.1 200 OK", text/html, body (/upload, /response)
// Content-Length is the byte length of the (UTF-8) body. Each answer goes out in one write,
// but a success answer of a long body (64 KiB or more) goes out as its head, then the body.
#pragma once

#include <string>

struct mg_connection;

// The four CORS header lines, each ending in CR LF.
extern const char* const AGENT_CORS_BLOCK;

std::string FailureAnswerText(const std::string& body = std::string());
std::string SuccessAnswerText(const std::string& body);
std::string SuccessAnswerTextWithoutCors(const std::string& body);

// Write the answers; false when the connection took fewer bytes (the peer went away).
bool WriteFailureAnswer(mg_connection* connection, const std::string& body = std::string());
bool WriteSuccessAnswer(mg_connection* connection, const std::string& body);
bool WriteSuccessAnswerWithoutCors(mg_connection* connection, const std::string& body);
// Writes the success answer and gives true (the module answered, whether or not the peer
// took it).
bool Answered(mg_connection* connection, const std::string& body);
// Whether the peer of a request's connection has closed its side (a held request whose
// page went away). False when it cannot be told.
bool PeerHasLeft(const mg_connection* connection);
// Writes raw bytes in one mg_write; false on a short write.
bool WriteAnswerBytes(mg_connection* connection, const std::string& bytes);
