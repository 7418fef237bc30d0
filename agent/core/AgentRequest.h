// The HTTP client set-up shared by the agent's own requests to the dispatch server, the
// location service, the address-sync servers and the tray: a fresh CCorvCURL with a 10 s
// connect and 30 s request time-out, no proxy, and the "Accept" and "Cache-Control"
// headers in that order; a CResponseData ("UTF-8") receiving status, headers and body.
#pragma once

#include <memory>
#include <string>

class CCorvCURL;
class CResponseData;

std::unique_ptr<CCorvCURL> CreateAgentClient(bool multipart);
// Routes the answer's status line, headers and text body to answer.
void AttachAnswer(CCorvCURL& client, CResponseData& answer);
// Error-log line of a failed dispatch or location request: "<operation>\t<client error>\t
// Failed" after a client error (code != 0), else "<operation>\t<status>\r\n<body> Failed".
void WriteRequestFailureLog(const std::wstring& operation, int code, const CResponseData& answer);
// The same with the answer's body already widened.
void WriteRequestFailureLog(const std::wstring& operation, int code, const CResponseData& answer,
                            const std::wstring& body);
