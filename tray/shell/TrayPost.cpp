#include "tray/shell/TrayPost.h"

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const ACCEPT_TYPES =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

}  // namespace

bool TrayPostForm(const std::wstring& url, const std::vector<TrayFormField>& fields, int attempts,
                  std::string* body, int* status)
{
    if (status)
        *status = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        CCorvCURL client("", 10, 30, false, "", "", true);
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
        if (result == 0 && answer.IsResponseOK()) {
            if (body)
                *body = WideToUtf8(answer.GetResponseData());
            return true;
        }
    }
    return false;
}
