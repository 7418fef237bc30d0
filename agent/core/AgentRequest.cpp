#include "agent/core/AgentRequest.h"

#include "agent/core/AgentConstants.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CResponseData.h"

std::unique_ptr<CCorvCURL> CreateAgentClient(bool multipart)
{
    std::unique_ptr<CCorvCURL> client(new CCorvCURL(std::string(), AGENT_CONNECT_TIMEOUT, AGENT_REQUEST_TIMEOUT, false,
                                                    std::string(), std::string(), true));
    client->SetMultiForm(multipart);
    client->SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
    client->SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
    return client;
}

void AttachAnswer(CCorvCURL& client, CResponseData& answer)
{
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
}

void WriteRequestFailureLog(const std::wstring& operation, int code, const CResponseData& answer)
{
    WriteRequestFailureLog(operation, code, answer, code != 0 ? std::wstring() : answer.GetResponseData());
}

void WriteRequestFailureLog(const std::wstring& operation, int code, const CResponseData& answer,
                            const std::wstring& body)
{
    std::wstring text = operation + L"\t";
    if (code != 0)
        text += CCorvCURL::GetErrorMessage(code) + L"\t Failed\r\n";
    else
        text += std::to_wstring(answer.GetStatusCode()) + L"\r\n" + body + L" Failed\r\n";
    CCorvLog().Write(LOG_LEVEL_ERROR, text, LOG_LAYOUT_TIME);
}
