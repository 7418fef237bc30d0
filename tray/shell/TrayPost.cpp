#include "tray/shell/TrayPost.h"

#include <memory>

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const ACCEPT_TYPES =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::unique_ptr<CCorvCURL> NewClient()
{
    return std::unique_ptr<CCorvCURL>(new CCorvCURL("", 10, 30, false, "", "", true));
}

// One try with client; true on a 2xx answer.
bool PostOnce(CCorvCURL& client, const std::wstring& url, const std::vector<TrayFormField>& fields,
              std::string* body, int* status)
{
    // Nobody reads the request trace of these posts.
    client.SetRequestTrace(false);
    client.SetURL(url);
    client.SetHeader(L"Accept", ACCEPT_TYPES);
    client.SetHeader(L"Cache-Control", L"no-cache");
    for (const TrayFormField& field : fields)
        client.SetPostData(field.first, field.second);
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    const int result = client.Perform(false);
    if (status && result == 0)
        *status = answer.GetStatusCode();
    if (result != 0 || !answer.IsResponseOK())
        return false;
    if (body)
        *body = WideToUtf8(answer.GetResponseData());
    return true;
}

}  // namespace

bool TrayPostForm(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                  std::string* body, int* status)
{
    if (status)
        *status = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (PostOnce(*NewClient(), url, fields, body, status))
            return true;
    }
    return false;
}

bool TrayPostFormKeepAlive(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                           std::string* body, int* status)
{
    thread_local std::unique_ptr<CCorvCURL> kept;
    if (status)
        *status = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (kept) {
            // A reset keeps the open connection; every post starts its own redirect chain.
            kept->Clear();
            kept->SetRedirectHop(false);
        } else {
            kept = NewClient();
        }
        if (PostOnce(*kept, url, fields, body, status))
            return true;
    }
    return false;
}
