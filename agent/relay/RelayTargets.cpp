#include "agent/relay/RelayTargets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <cwctype>

#include "agent/receive/ReceivePaths.h"
#include "common/core/CorvLocalUrls.h"

namespace relay_target {

namespace {

// The IPv4 address inside an IPv4-mapped IPv6 address; false otherwise.
bool MappedV4(const sockaddr_in6& in6, in_addr& out)
{
    if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
        return false;
    std::memcpy(&out, in6.sin6_addr.s6_addr + 12, sizeof(out));
    return true;
}

bool SameAsInterface(int family, const void* bytes)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, bytes,
                                sizeof(in_addr)) == 0;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, bytes,
                                sizeof(in6_addr)) == 0;
    }
    freeifaddrs(list);
    return found;
}

bool IsLocalV4(const in_addr& address)
{
    const uint32_t host = ntohl(address.s_addr);
    if ((host >> 24) == 127 || host == 0)
        return true;
    return SameAsInterface(AF_INET, &address);
}

int PortOf(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

std::string TextOf(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
    return text;
}

}  // namespace

bool IsWebUrl(const std::wstring& url)
{
    std::wstring scheme;
    const std::wstring::size_type colon = url.find(L"://");
    if (colon == std::wstring::npos)
        return false;
    for (std::wstring::size_type i = 0; i < colon; ++i)
        scheme += static_cast<wchar_t>(std::towlower(url[i]));
    return scheme == L"http" || scheme == L"https";
}

bool IsLocalAddress(const sockaddr* address)
{
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET)
        return IsLocalV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family != AF_INET6)
        return false;
    const sockaddr_in6& in6 = *reinterpret_cast<const sockaddr_in6*>(address);
    in_addr v4;
    if (MappedV4(in6, v4))
        return IsLocalV4(v4);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr))
        return true;
    return SameAsInterface(AF_INET6, &in6.sin6_addr);
}

void AddTrayPorts(int httpsPort, std::set<int>& ports)
{
    if (httpsPort < 1 || httpsPort > 65535)
        return;
    ports.insert(httpsPort);
    if (TrayHttpPort(httpsPort) <= 65535)
        ports.insert(TrayHttpPort(httpsPort));
}

CCorvCURL::AddressCheck OwnPortsCheck(const PortSource& ports)
{
    return [ports](const sockaddr* address) {
        const int port = PortOf(address);
        if (port < 0 || !ports || ports().count(port) == 0 || !IsLocalAddress(address))
            return true;
        receive::LogError("viatransfer: refused to connect to " + TextOf(address) + " port " + std::to_string(port) +
                          ", a port of this agent or its tray");
        return false;
    };
}

}  // namespace relay_target
