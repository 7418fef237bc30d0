#include "common/core/CRedirectLoop.h"

#include "common/core/CCorvCURL.h"

int CRedirectLoop::Run(CCorvCURL& client, const std::wstring& url, const HopFunction& hop, const FollowFunction& follow,
                       const StopFunction& stop)
{
    std::wstring base = url;
    for (int redirects = 0;; ++redirects) {
        if (stop && stop())
            return CURLE_ABORTED_BY_CALLBACK;
        client.SetRedirectHop(redirects > 0);
        const int code = hop(base);
        const std::wstring target = client.GetRedirectUrl();
        if (target.empty() || !follow(code))
            return code;
        if (redirects >= CCorvCURL::MAX_REDIRECT_COUNT)
            return CURLE_TOO_MANY_REDIRECTS;
        base = target;
    }
}
