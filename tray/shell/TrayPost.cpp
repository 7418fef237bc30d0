#include "tray/shell/TrayPost.h"

#include <memory>

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalSecret.h"
#include "tray/shell/CTraySettings.h"

namespace {

const wchar_t* const ACCEPT_TYPES =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::unique_ptr<CCorvCURL> NewClient()
{
    return std::unique_ptr<CCorvCURL>(new CCorvCURL("", 10, 30, false, "", "", true));
}

// Whether the URL is one of this tray's agent's servers (who alone gets the secret).
bool IsOwnAgentUrl(const std::wstring& url)
{
    const CTraySettings& settings = CTraySettings::Get();
    const auto under = [&url](const wchar_t* scheme, int port) {
        const std::wstring base = std::wstring(scheme) + L"://127.0.0.1:" + std::to_wstring(port) + L"/";
        return port > 0 && url.compare(0, base.size(), base) == 0;
    };
    return under(L"http", settings.GetPort()) || under(L"https", settings.GetSslPort());
}

// Sets up the post on client (a new client or one just cleared).
void Build(CCorvCURL& client, const std::wstring& url, const std::vector<TrayFormField>& fields)
{
    // Nobody reads the request trace of these posts.
    client.SetRequestTrace(false);
    client.SetURL(url);
    client.SetHeader(L"Accept", ACCEPT_TYPES);
    client.SetHeader(L"Cache-Control", L"no-cache");
    if (IsOwnAgentUrl(url))
        client.SetHeader(local_secret::SECRET_HEADER_WIDE, Utf8ToWide(local_secret::Secret()));
    for (const TrayFormField& field : fields)
        client.SetPostData(field.first, field.second);
}

// One try of the post set up on client (first: as built by Build, else as sent last time);
// true on a 2xx answer.
bool Send(CCorvCURL& client, bool first, std::string* body, int* status)
{
    CResponseData answer("UTF-8");
    answer.SetStatusOnly(body == nullptr);
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    const int result = first ? client.Perform(false) : client.PerformAgain();
    if (status && result == 0)
        *status = answer.GetStatusCode();
    if (result != 0 || !answer.IsResponseOK())
        return false;
    if (body)
        *body = WideToUtf8(answer.GetResponseData());
    return true;
}

// The calling thread's kept client and the post it was last set up for.
struct SKeptPost {
    std::unique_ptr<CCorvCURL> client;
    std::wstring url;
    std::vector<TrayFormField> fields;
};

}  // namespace

bool TrayPostForm(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts, std::string* body,
                  int* status)
{
    if (status)
        *status = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::unique_ptr<CCorvCURL> client = NewClient();
        Build(*client, url, fields);
        if (Send(*client, true, body, status))
            return true;
    }
    return false;
}

bool TrayPostFormKeepAlive(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                           std::string* body, int* status)
{
    thread_local SKeptPost kept;
    if (status)
        *status = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The same post as last time goes out again as it was set up (a question asked per
        // file); another one is set up anew on the kept client.
        const bool again = kept.client && kept.url == url && kept.fields == fields;
        if (!again) {
            if (kept.client) {
                // A reset keeps the open connection; every post starts its own redirect chain.
                kept.client->Clear();
                kept.client->SetRedirectHop(false);
            } else {
                kept.client = NewClient();
            }
            Build(*kept.client, url, fields);
            kept.url = url;
            kept.fields = fields;
        }
        if (Send(*kept.client, !again, body, status))
            return true;
    }
    return false;
}
