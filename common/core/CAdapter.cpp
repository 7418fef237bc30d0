/*
 * Keeps a sorted set of local addresses and thins it by sending one real GET from each address to
 * the server of a given URL. The set is filled from the host's interfaces first, may then be
 * probed, and is read whole or through a wrapping index. Probing before the set is filled tests
 * nothing.
 */
#include "common/core/CAdapter.h"

#include <vector>

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t PROBE_ACCEPT[] = L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                               L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// One GET of url from the local address; true when an answer arrived.
bool ProbeFrom(const std::wstring& url, const std::wstring& address)
{
    CCorvCURL curl("", 10, 30, false, "", "", true);
    CResponseData answer("UTF-8");
    answer.SetStatusOnly();  // only whether an answer came counts
    curl.SetURL(url);
    curl.SetHeader(L"Accept", PROBE_ACCEPT);
    curl.SetHeader(L"Cache-Control", L"no-cache");
    curl.SetInterface(address);
    curl.SetResponseHeaderPtr(&answer);
    curl.SetDownloadDataPtr(&answer, WriteResponseData);
    return curl.Perform() == 0;
}

}  // namespace

CAdapter::CAdapter() {}

void CAdapter::FindAdapterList() { m_adapters = GetLocalIpList(); }

std::wstring CAdapter::MakeProbeUrl(const std::wstring& url)
{
    std::wstring scheme = L"http://";
    std::wstring rest = url;
    std::wstring::size_type mark = url.find(L"://");
    if (mark != std::wstring::npos) {
        scheme = url.substr(0, mark + 3);
        rest = url.substr(mark + 3);
    }
    std::wstring::size_type slash = rest.find(L'/');
    if (slash != std::wstring::npos)
        rest = rest.substr(0, slash + 1);
    return scheme + rest;
}

void CAdapter::CheckValidAdapterList(const std::wstring& url)
{
    if (url.empty())
        return;
    const std::wstring probe = MakeProbeUrl(url);
    // Failures are gathered first and erased after the loop, because erasing the current element
    // inside it would invalidate the iterator that the range loop stands on.
    std::vector<std::wstring> failed;
    for (const std::wstring& address : m_adapters) {
        if (!ProbeFrom(probe, address))
            failed.push_back(address);
    }
    for (const std::wstring& address : failed)
        m_adapters.erase(address);
}

std::set<std::wstring> CAdapter::GetAdapterList() const { return m_adapters; }

std::wstring CAdapter::GetAdapterList(int index) const
{
    if (m_adapters.empty() || index < 0)
        return std::wstring();
    auto it = m_adapters.begin();
    // With three addresses, index 4 gives 4 % 3 = 1, the second address in the set's sorted order.
    // The test for an empty set above also keeps the modulo from dividing by zero.
    std::advance(it, static_cast<std::size_t>(index) % m_adapters.size());
    return *it;
}
