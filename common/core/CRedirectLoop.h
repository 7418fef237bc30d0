// The redirect hops of one request that follows redirects by hand, on one client: at most
// CCorvCURL::MAX_REDIRECT_COUNT hops, then the request fails as a transport failure
// (CURLE_TOO_MANY_REDIRECTS). Each hop after the first continues the client's redirect
// chain, so that a hop to another host carries neither the Cookie header, the cookie option
// nor a `_cookie` field, also when the request rebuilds its URL on the target. The stop
// check runs before every hop; a stopped request ends with CURLE_ABORTED_BY_CALLBACK.
#pragma once

#include <functional>
#include <string>

class CCorvCURL;

class CRedirectLoop {
public:
    // Sets the client up for one hop from its base URL (the first URL, then each redirect
    // target), SetURL included, and performs it; returns the libcurl code.
    typedef std::function<int(const std::wstring& base)> HopFunction;
    // Whether the hop just sent, which named a redirect target, is followed.
    typedef std::function<bool(int code)> FollowFunction;
    // True when the request is to end before its next hop.
    typedef std::function<bool()> StopFunction;

    // The libcurl code of the last hop sent, or the code of the bound or the stop.
    static int Run(CCorvCURL& client, const std::wstring& url, const HopFunction& hop, const FollowFunction& follow,
                   const StopFunction& stop = StopFunction());
};
