#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/CProxyConfig.h"

TEST(ProxyConfig, FreshConfigurationGoesDirect)
{
    CProxyConfig config;
    EXPECT_FALSE(config.ExcuteProxyUrl());
    EXPECT_FALSE(config.GetUseProxy());
    EXPECT_TRUE(config.GetProxyUrl(L"https://files.example/upload", L"", L"https", "UTF-8").empty());

    std::wstring proxy = L"keep", bypass = L"keep";
    EXPECT_FALSE(config.ExcuteAutoConfigUrl(L"http://x/", L"x", proxy, bypass));
    EXPECT_EQ(proxy, L"keep");
    EXPECT_EQ(bypass, L"keep");
    EXPECT_TRUE(config.GetFireFoxProxyInfo());
    EXPECT_FALSE(config.GetChromeProxyInfo());

    // The IE, Opera 12 and Mac readers reset the configuration but keep the auto-config URL.
    config.SetUseProxy(true);
    config.SetIEProxyUrl(L"p:1");
    config.SetAutoConfigUrl(L"http://wpad/");
    EXPECT_FALSE(config.GetIEProxyInfo());
    EXPECT_FALSE(config.GetUseProxy());
    EXPECT_FALSE(config.GetProxyInfo().IsProxyURL());
    EXPECT_EQ(config.GetProxyInfo().GetAuotConfigUrl(), L"http://wpad/");
}

TEST(ProxyConfig, ProxyTexts)
{
    struct Case {
        std::wstring text;
        std::vector<std::pair<std::wstring, std::wstring>> expect;  // protocol -> address
        bool any;
    } cases[] = {
        {L"proxy.lan:3128", {{L"ALL_PROTOCOL", L"proxy.lan:3128"}, {L"ftp", L"proxy.lan:3128"}}, true},
        {L"http=a:80;https=b:443", {{L"http", L"a:80"}, {L"https", L"b:443"}, {L"ftp", L""}}, true},
        {L";;", {{L"http", L""}}, false},
        {L"http=a:80;;http=c:81;socks", {{L"http", L"c:81"}, {L"socks", L"socks"}}, true},
        {L"ftp=f:21;", {{L"ftp", L"ALL"}}, true},  // one item after dropping empties
    };
    for (const Case& c : cases) {
        CProxyConfig config;
        config.SetIEProxyUrl(c.text);
        EXPECT_EQ(config.GetProxyInfo().IsProxyURL(), c.any) << c.text;
        for (const auto& e : c.expect) {
            if (e.second == L"ALL")
                EXPECT_EQ(config.GetProxyInfo().GetProxyURL(e.first), L"ftp=f:21") << c.text;
            else
                EXPECT_EQ(config.GetProxyInfo().GetProxyURL(e.first), e.second) << c.text << " " << e.first;
        }
    }

    CProxyInfo info;
    info.SetProxyUrl(L"http", L"h:1");
    info.SetProxyUrl(L"ALL_PROTOCOL", L"all:2");
    EXPECT_EQ(info.GetProxyURL(L"ftp"), L"all:2");
    EXPECT_EQ(info.GetProxyURL(L"HTTP"), L"all:2");
    EXPECT_EQ(info.GetProxyURL(L"http"), L"h:1");
}

TEST(ProxyConfig, BypassMatching)
{
    struct Case {
        std::wstring entry;
        std::wstring url;
        bool match;
    } cases[] = {
        {L"*.corp.lan", L"http://files.corp.lan:80/x", true},
        {L"*.corp.lan", L"http://.corp.lan:80/", false},
        {L"*.corp.lan", L"http://files.corp.lan.other:80/", true},
        {L"*.corp.lan", L"http://files.corp.lan/x", true},
        {L"intra*", L"http://intranet:8080/", true},
        {L"intra*", L"http://myintranet:8080/", false},
        {L"intranet", L"http://intranet:8080/", true},
        {L"intranet", L"http://Intranet:8080/", false},
        {L"intranet", L"intranet:8080", true},
        {L"ab*b", L"http://ab:1/", false},
        {L"ab*b", L"http://abb:1/", false},
        {L"ab*b", L"http://abxb:1/", true},
        {L"10.*.*.1", L"http://10.1.2.1:8080/a", true},
        {L"files", L"http://files/a:b", true},  // host ends at the path, not at a later ":"
    };
    for (const Case& c : cases) {
        CProxyConfig config;
        EXPECT_EQ(config.ExcuteProxyByPass(c.url, {c.entry}), c.match) << c.entry << " " << c.url;
    }
    CProxyConfig config;
    EXPECT_FALSE(config.ExcuteProxyByPass(L"http://anything:1/", {}));
    EXPECT_TRUE(config.ExcuteProxyByPass(L"http://b:1/", {L"a", L"b"}));
}

TEST(ProxyConfig, ProxyListForUrl)
{
    CProxyConfig config;
    config.SetIEProxyUrl(L"http=p:3128;https=s:3129");
    config.SetProxyByPass(L"*.local;intranet, 10.*");
    ASSERT_EQ(config.GetProxyInfo().GetProxyByPass(), (std::vector<std::wstring>{L"*.local", L"intranet", L"10.*"}));

    EXPECT_EQ(config.GetProxyUrl(L"http://files.example:80/x", L"", L"http", "UTF-8"),
              std::vector<std::wstring>{L"p:3128"});
    EXPECT_EQ(config.GetProxyUrl(L"https://files.example:443/x", L"", L"https", "UTF-8"),
              std::vector<std::wstring>{L"s:3129"});
    EXPECT_TRUE(config.GetProxyUrl(L"http://box.local:80/", L"", L"http", "UTF-8").empty());
    EXPECT_TRUE(config.GetProxyUrl(L"http://intranet:80/", L"", L"http", "UTF-8").empty());
    EXPECT_TRUE(config.GetProxyUrl(L"http://10.0.0.5:80/", L"", L"http", "UTF-8").empty());

    // An automatic-configuration URL cannot be evaluated here: direct connection.
    config.SetAutoConfigUrl(L"http://127.0.0.1:1/proxy.pac");
    EXPECT_TRUE(config.GetProxyUrl(L"http://files.example:80/x", L"", L"http", "UTF-8").empty());
}
