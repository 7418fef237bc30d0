#include "common/engine/CTransferRequestFrame.h"

#include <algorithm>
#include <cwctype>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const SERVER_SCRIPT_ERROR_KEY = L"ID_ERRTITLE_SERVER_SCRIPT_ERROR";
const wchar_t* const SEND_INFO_FAIL_KEY = L"ID_ERRTITLE_SEND_INFO_FAIL";

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Tabs that open each continued line of the custom-error block.
std::wstring Indent() { return std::wstring(20, L'\t'); }

}  // namespace

const wchar_t* const CTransferRequestFrame::ACCEPT_TEXT =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

CTransferRequestFrame::CTransferRequestFrame(const CPropertyDataBasePtr& settings, const CCorvLogPtr& log,
                                             const CStringTablePtr& strings,
                                             const engine::ProxyUrlListCallback& proxyUrlList)
    : m_settings(settings), m_log(log), m_strings(strings), m_proxyUrlList(proxyUrlList)
{
}

std::unique_ptr<CCorvCURL> CTransferRequestFrame::CreateClient() const
{
    std::unique_ptr<CCorvCURL> client(new CCorvCURL(
        m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(), m_settings->GetSocketTimeoutSecond(),
        m_settings->GetUseProxy(), m_settings->GetProxyUserId(), m_settings->GetProxyPassword(), true));
    if (m_proxyUrlList)
        client->SetProxyUrlListCallback(m_proxyUrlList);
    return client;
}

std::wstring CTransferRequestFrame::GetString(const std::wstring& key) const
{
    return m_strings ? m_strings->GetString(key) : std::wstring();
}

eTransferAnswer CTransferRequestFrame::ClassifyAnswer(int curlCode, int httpStatus, bool hasRedirect,
                                                      const std::wstring& body, CCodeParser& parser, int& code)
{
    code = 0;
    if (curlCode != 0)
        return TRANSFER_ANSWER_CONNECT_FAIL;
    if (httpStatus < 200 || httpStatus > 299)
        return hasRedirect ? TRANSFER_ANSWER_REDIRECT : TRANSFER_ANSWER_HTTP_ERROR;
    if (!parser.SetCode(body))
        return TRANSFER_ANSWER_UNREADABLE;
    // A code element that is empty or not decimal is read like a missing one.
    if (!parser.GetResultCode(code)) {
        code = 0;
        return TRANSFER_ANSWER_UNREADABLE;
    }
    if (code == 0)
        return TRANSFER_ANSWER_SUCCESS;
    if (code >= 1000 && code <= 1999)
        return TRANSFER_ANSWER_CUSTOM_ERROR;
    return TRANSFER_ANSWER_SCRIPT_ERROR;
}

void CTransferRequestFrame::Build(CCorvCURL& client, const CTransferRequestInfo& info, const std::wstring& url,
                                  const FieldsFunction& ownFields, const FieldsFunction& extraFields) const
{
    client.Clear();
    client.SetCharset(m_settings->GetCharset());
    client.SetURL(url, info.redirectPort, info.redirectAddress);
    if (info.dataRequest) {
        client.SetTimeOut(0);
        client.SetLowSpeedTimeOut(1, 60);
        const int limit = m_settings->GetCalculatedLimitRate();
        if (info.sendLimit)
            client.SetLimitSendSpeed(limit);
        else
            client.SetLimitRecvSpeed(limit);
        client.SetInterface(info.localAddress);
    }
    client.SetUserAgent(m_settings->GetUserAgent());
    client.SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    // Slice transfers move data: they get the large receive buffer at least.
    const int64_t buffer = m_settings->GetTransferBufferSize();
    client.SetTransferBufferSize(info.dataRequest ? std::max(buffer, CCorvCURL::DATA_TRANSFER_BUFFER_SIZE) : buffer);
    client.SetNoProxyDomain(m_settings->GetNoProxyDomain());
    client.SetHeader(L"Accept", ACCEPT_TEXT);
    client.SetHeader(L"Cache-Control", L"no-cache");
    if (!info.action.empty()) {
        client.SetPostData(L"_action", info.action);
        if (!info.actionOnly) {
            client.SetPostData(L"_corvane", std::wstring(L"MultiSessionUpload"));
            client.SetPostData(L"_product", Utf8ToWide(m_settings->GetTransferName()));
        }
    }
    if (ownFields)
        ownFields(client);
    if (!info.actionOnly && !info.action.empty())
        client.SetPostData(m_settings->GetPostData());
    if (extraFields)
        extraFields(client);
}

bool CTransferRequestFrame::Send(CCorvCURL& client, const CTransferRequestInfo& info, const std::wstring& url,
                                 const FieldsFunction& ownFields, const FieldsFunction& extraFields,
                                 CTransferError& error, CTransferAnswer& answer, const std::wstring& logUrl) const
{
    const std::wstring namedUrl = logUrl.empty() ? url : logUrl;
    const bool encrypt = m_settings->IsEncryptMetaData();
    const unsigned char* key = encrypt ? m_settings->GetCryptKey() : nullptr;
    const unsigned char* iv = encrypt ? m_settings->GetCryptIV() : nullptr;
    std::wstring target = url;
    // CCorvCURL fails the hop after MAX_REDIRECT_COUNT; the bound here only guards that.
    for (int hop = 0;; ++hop) {
        Build(client, info, target, ownFields, extraFields);
        answer = CTransferAnswer();
        answer.response = std::make_shared<CResponseData>(m_settings->GetCharset(), encrypt, key, iv);
        if (info.answerLimit > 0)
            answer.response->SetBodyLimit(info.answerLimit);
        client.SetResponseHeaderPtr(answer.response.get());
        client.SetDownloadDataPtr(answer.response.get(), WriteResponseData);
        if (m_log)
            m_log->Write(LOG_LEVEL_BASIC, info.logPrefix + namedUrl + L"\r\n", LOG_LAYOUT_TIME);

        answer.curlCode = hop > CCorvCURL::MAX_REDIRECT_COUNT ? static_cast<int>(CURLE_TOO_MANY_REDIRECTS)
                                                              : client.Perform(encrypt, key, iv);
        answer.url = client.GetURL();
        if (answer.curlCode == 0) {
            answer.httpStatus = answer.response->GetStatusCode();
            answer.body = answer.response->GetResponseData();
            if (m_log)
                m_log->Write(LOG_LEVEL_HTTP,
                             info.httpLogHeading + client.GetRequestMessage() + L"\r\n" +
                                 answer.response->GetResponseMessage() + answer.body,
                             LOG_LAYOUT_ALL);
        }
        const std::wstring redirect = answer.curlCode == 0 ? client.GetRedirectUrl() : std::wstring();
        answer.kind = ClassifyAnswer(answer.curlCode, answer.httpStatus, !redirect.empty(), answer.body, answer.parser,
                                     answer.code);
        if (answer.kind == TRANSFER_ANSWER_REDIRECT) {
            target = redirect;
            continue;
        }
        if (answer.kind == TRANSFER_ANSWER_SUCCESS)
            return true;
        LogFailure(info, answer, namedUrl);
        FillError(info, answer, error);
        return false;
    }
}

void CTransferRequestFrame::LogFailure(const CTransferRequestInfo& info, const CTransferAnswer& answer,
                                       const std::wstring& logUrl) const
{
    if (!m_log)
        return;
    std::wstring line;
    switch (answer.kind) {
    case TRANSFER_ANSWER_CONNECT_FAIL:
        if (info.logConnectFailure)
            line = info.logPrefix + answer.url + L"\t" + CCorvCURL::GetErrorMessage(answer.curlCode) +
                   info.connectFailLogEnd;
        break;
    case TRANSFER_ANSWER_HTTP_ERROR:
        if (info.logAnswerErrors)
            line = info.logPrefix + answer.url + L"\t HttpStatusCode : " + std::to_wstring(answer.httpStatus) +
                   L"Http error\r\n";
        break;
    case TRANSFER_ANSWER_UNREADABLE:
        if (info.logAnswerErrors)
            line = info.logPrefix + answer.url + L"\t Server script error\r\n";
        break;
    case TRANSFER_ANSWER_SCRIPT_ERROR:
        if (info.logAnswerErrors)
            line = info.logPrefix + logUrl + L"\t Server script error\r\n";
        break;
    case TRANSFER_ANSWER_CUSTOM_ERROR:
        if (info.logAnswerErrors)
            line = info.function + L"\n\n file_code\t\t\t: " + std::to_wstring(answer.code) + L"\n" + Indent() +
                   L"file_custommsg\t\t\t: " + answer.parser.GetCodeData(L"file_custommsg") + L"\n" + Indent() +
                   L"file_customdetail\t\t: " + answer.parser.GetCodeData(L"file_customdetail") + L"\n" + Indent() +
                   L"file_confirm\t\t\t: " + answer.parser.GetCodeData(L"file_confirm") + L"\n\n" + Indent() +
                   L"custom Error\n";
        break;
    default:
        break;
    }
    if (!line.empty())
        m_log->Write(LOG_LEVEL_BASIC, line, LOG_LAYOUT_TIME);
}

void CTransferRequestFrame::FillError(const CTransferRequestInfo& info, const CTransferAnswer& answer,
                                      CTransferError& error) const
{
    switch (answer.kind) {
    case TRANSFER_ANSWER_CONNECT_FAIL: {
        const std::wstring text = CCorvCURL::GetErrorMessage(answer.curlCode);
        error.SetErrorType(CURL_ERROR).SetTitle(GetString(info.connectFailKey)).SetStatusCode(answer.curlCode);
        error.SetErrorMessage(text).SetResponse(text);
        break;
    }
    case TRANSFER_ANSWER_HTTP_ERROR:
        error.SetErrorType(info.errorKind).SetTitle(GetString(SEND_INFO_FAIL_KEY)).SetStatusCode(answer.httpStatus);
        error.SetErrorMessage(answer.body).SetResponse(answer.body);
        break;
    case TRANSFER_ANSWER_UNREADABLE:
        error.SetErrorType(info.errorKind).SetTitle(GetString(SERVER_SCRIPT_ERROR_KEY)).SetStatusCode(0);
        error.SetErrorMessage(answer.body).SetResponse(answer.body);
        break;
    case TRANSFER_ANSWER_CUSTOM_ERROR:
        error.SetErrorType(CUSTOM_ERROR)
            .SetTitle(answer.parser.GetCodeData(L"file_custommsg"))
            .SetStatusCode(answer.code);
        error.SetErrorMessage(answer.parser.GetCodeData(L"file_customdetail")).SetResponse(answer.body);
        if (Lower(answer.parser.GetCodeData(L"file_confirm")) == L"false")
            error.SetConfirm(false);
        if (Lower(answer.parser.GetCodeData(L"file_cancel")) == L"true")
            error.SetCancel(true);
        break;
    case TRANSFER_ANSWER_SCRIPT_ERROR:
        error.SetErrorType(info.errorKind).SetTitle(GetString(SERVER_SCRIPT_ERROR_KEY)).SetStatusCode(answer.code);
        error.SetErrorMessage(answer.body).SetResponse(answer.body);
        break;
    default:
        return;
    }
    error.SetUrl(answer.url).SetErrorFunction(info.function);
}
