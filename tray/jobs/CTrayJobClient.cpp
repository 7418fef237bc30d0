#include "tray/jobs/CTrayJobClient.h"

#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"

const wchar_t* const CTrayJobClient::ACCEPT_TEXT =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

CTrayJobClient::CTrayJobClient(const CPropertyDataBase& settings, const std::wstring& url, bool multipart)
    : CCorvCURL(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
                settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), multipart)
{
    SetCharset(settings.GetCharset());
    SetURL(url, L"", L"");
    SetUserAgent(settings.GetUserAgent());
    SetCookie(settings.GetCookie(), settings.GetJSessionId());
    SetHeader(L"Accept", ACCEPT_TEXT);
    SetHeader(L"Cache-Control", L"no-cache");
}

bool CTrayJobClient::PerformInto(CResponseData& answer)
{
    SetResponseHeaderPtr(&answer);
    SetDownloadDataPtr(&answer, WriteResponseData);
    return Perform() == 0 && answer.IsResponseOK();
}

bool CTrayJobClient::PostTries(const CPropertyDataBase& settings, const std::wstring& url, bool multipart, int attempts,
                               const std::string& answerCharset, const Fill& fill)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        CTrayJobClient client(settings, url, multipart);
        fill(client);
        CResponseData answer(answerCharset, false);
        answer.SetStatusOnly();  // nobody reads it
        if (client.PerformInto(answer))
            return true;
    }
    return false;
}
