#include "common/engine/CSpeedCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include "common/core/CCodeParser.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/datamodel/CFileInfo.h"
#include "common/engine/EngineThread.h"

namespace {

const wchar_t* const ACCEPT_VALUE =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
const wchar_t* const VIRTUAL_FILE_NAME = L"this\\is\\virtual\\file\\path";
// Highest position the file response-time probe asks for.
const uint64_t FAST_CHECK_LAST_POSITION = 193;

boost::posix_time::ptime LocalNow() { return boost::posix_time::microsec_clock::local_time(); }

long long WholeMilliseconds(const boost::posix_time::time_duration& d)
{
    return static_cast<long long>(d.total_microseconds() / 1000);
}

// Lower-case host of a URL ("scheme://[user@]host[:port]/..."), empty when there is none.
std::wstring HostOf(const std::wstring& url)
{
    size_t start = url.find(L"://");
    start = start == std::wstring::npos ? 0 : start + 3;
    size_t end = url.find_first_of(L"/?#", start);
    std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority.erase(0, at + 1);
    size_t colon = authority.rfind(L':');
    if (colon != std::wstring::npos && authority.find(L']') == std::wstring::npos)
        authority.erase(colon);
    else if (!authority.empty() && authority[0] == L'[' && authority.find(L"]:") != std::wstring::npos)
        authority.erase(authority.find(L"]:") + 1);
    for (wchar_t& c : authority)
        c = static_cast<wchar_t>(std::towlower(c));
    return authority;
}

// A "file_code" text that reads as the integer 0.
bool IsZeroCode(const std::wstring& text)
{
    size_t i = (!text.empty() && (text[0] == L'+' || text[0] == L'-')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] != L'0')
            return false;
    return true;
}

}  // namespace

// ---- CSpeedCheckTransferItem ----

CSpeedCheckTransferItem::CSpeedCheckTransferItem(CSpeedCheck* owner, int timeLimit, uint64_t sliceSize)
    : m_transferByte(0),
      m_firstStart(false),
      m_endStart(false),
      m_uploadFileSliceSize(sliceSize),
      m_oneTimeSliceSize(sliceSize),
      m_timeLimit(timeLimit),
      m_owner(owner)
{
}

void CSpeedCheckTransferItem::SetUploadFileSliceSize(uint64_t size)
{
    m_uploadFileSliceSize = size;
    m_oneTimeSliceSize = size;
}

boost::posix_time::ptime CSpeedCheckTransferItem::Now() const { return m_owner ? m_owner->Now() : LocalNow(); }

void CSpeedCheckTransferItem::StartTimer() { m_timer = Now(); }

long long CSpeedCheckTransferItem::ElapsedMilliseconds() const
{
    if (m_timer.is_not_a_date_time())
        return 0;
    return WholeMilliseconds(Now() - m_timer);
}

bool CSpeedCheckTransferItem::IsOverTime() const
{
    if (m_timer.is_not_a_date_time())
        return true;
    return ElapsedMilliseconds() >= m_timeLimit;
}

void CSpeedCheckTransferItem::CalculateTransferSpeed(uint64_t bytes)
{
    if (m_owner)
        m_owner->CalculateTransferSpeed(bytes);
}

// ---- transfer callbacks ----

size_t SpeedCheckUpload(char* buffer, size_t size, size_t count, void* user)
{
    CSpeedCheckTransferItem* item = static_cast<CSpeedCheckTransferItem*>(user);
    const uint64_t offered = static_cast<uint64_t>(size) * count;
    if (!item || offered == 0 || item->GetOneTimeSliceSize() == 0)
        return 0;
    if (!item->IsOverTime()) {
        const uint64_t n = std::min<uint64_t>(offered, item->GetOneTimeSliceSize());
        std::memset(buffer, 0, static_cast<size_t>(n));
        item->SubOneTimeSliceSize(n);
        item->CalculateTransferSpeed(n);
        return static_cast<size_t>(n);
    }
    // Time limit reached: nothing is written, so nothing is counted.
    item->EndStart(true);
    return CURL_READFUNC_ABORT;
}

size_t SpeedCheckDownload(char* data, size_t size, size_t count, void* user)
{
    (void)data;
    CSpeedCheckTransferItem* item = static_cast<CSpeedCheckTransferItem*>(user);
    const uint64_t received = static_cast<uint64_t>(size) * count;
    if (!item)
        return 0;
    item->CalculateTransferSpeed(received);
    if (item->IsOverTime()) {
        item->EndStart(true);
        return 0;
    }
    item->AddTransferByte(received);
    return static_cast<size_t>(received);
}

// ---- CSpeedCheck ----

CSpeedCheck::CSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings, const boost::shared_ptr<CFileInfo>& file,
                         bool packet)
    : m_packet(packet),
      m_log(std::make_shared<CCorvLog>(settings)),
      m_settings(settings),
      m_file(file),
      m_totalBytes(0),
      m_bytesAtLastSample(0),
      m_excludePercent(0),
      m_responseTimeTotal(0),
      m_successCount(0)
{
    if (m_settings && m_settings->IsMultiAdapter())
        m_adapter.FindAdapterList();
}

CSpeedCheck::~CSpeedCheck()
{
    for (auto& thread : m_threads)
        if (thread && thread->joinable())
            thread->join();
}

void CSpeedCheck::SetProxyUrlListCallback(const ProxyUrlListCallback& callback) { m_proxyUrlListCallback = callback; }

void CSpeedCheck::SetClock(const Clock& clock) { m_clock = clock; }

boost::posix_time::ptime CSpeedCheck::Now() const { return m_clock ? m_clock() : LocalNow(); }

void CSpeedCheck::StartSampling()
{
    boost::lock_guard<boost::mutex> lock(m_byteMutex);
    m_lastSampleTime = Now();
}

bool CSpeedCheck::Execute(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime,
                          int excludePercent, int discount)
{
    if (threadCount < 1)
        threadCount = 1;
    m_excludePercent = excludePercent;
    StartSampling();
    const boost::posix_time::ptime start = Now();

    try {
        for (int i = 0; i < threadCount; ++i) {
            if (m_packet)
                m_threads.push_back(
                    boost::make_shared<boost::thread>(engine_thread::Start([this, i]() { CheckSpeedFromPacket(i); })));
            else
                m_threads.push_back(
                    boost::make_shared<boost::thread>(engine_thread::Start([this, i]() { CheckSpeedFromFile(i); })));
        }
    } catch (...) {
        for (auto& thread : m_threads)
            if (thread->joinable())
                thread->join();
        m_threads.clear();
        throw;
    }
    for (auto& thread : m_threads)
        if (thread->joinable())
            thread->join();
    m_threads.clear();

    int fastResponseTime = 0;
    const bool fastOk =
        m_packet ? CheckFastSpeedFromPacket(fastResponseTime) : CheckFastSpeedFromFile(fastResponseTime);

    uint64_t speed = GetTransferSpeed();
    if (speed == 0) {
        const uint64_t total = GetTotalTransferByte();
        const long long ms = WholeMilliseconds(Now() - start);
        speed = ms > 0 ? static_cast<uint64_t>(static_cast<double>(total) / (static_cast<double>(ms) / 1000.0)) : 0;
    }
    speed = ApplyDiscount(speed, discount);
    mbytePerSecond = ToMBytePerSecond(speed);
    mbitPerSecond = mbytePerSecond * 8;
    if (!(mbitPerSecond > 0)) {
        mbytePerSecond = 0;
        mbitPerSecond = 0;
        return false;
    }
    // The single response-time probe when it worked, else the probes' mean.
    if (fastOk && fastResponseTime > 0) {
        responseTime = fastResponseTime;
    } else {
        const int successes = GetSuccessCount();
        responseTime = successes > 0 ? GetResponseTime() / successes : 0;
    }
    return true;
}

bool CSpeedCheck::ExecuteFastSpeedCheck(int& responseTime)
{
    responseTime = 0;
    return m_packet ? CheckFastSpeedFromPacket(responseTime) : CheckFastSpeedFromFile(responseTime);
}

uint64_t CSpeedCheck::ApplyDiscount(uint64_t bytesPerSecond, int discount)
{
    const uint64_t cut = bytesPerSecond * static_cast<uint64_t>(static_cast<int64_t>(discount)) / 100;
    return bytesPerSecond - cut;
}

double CSpeedCheck::ToMBytePerSecond(uint64_t bytesPerSecond)
{
    return static_cast<double>(bytesPerSecond) / 1024 / 1024;
}

std::wstring CSpeedCheck::AdapterAddress(int index) const { return m_adapter.GetAdapterList(index); }

std::unique_ptr<CCorvCURL> CSpeedCheck::CreateClient(const std::wstring& url, const std::wstring& address, bool bind,
                                                     bool multipart) const
{
    std::unique_ptr<CCorvCURL> client(new CCorvCURL(
        m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(), m_settings->GetSocketTimeoutSecond(),
        m_settings->GetUseProxy(), m_settings->GetProxyUserId(), m_settings->GetProxyPassword(), multipart));
    client->SetProxyUrlListCallback(m_proxyUrlListCallback);
    client->SetTimeOut(m_settings->GetSpeedCheckTimeoutSecond());
    client->SetCharset(m_settings->GetCharset());
    client->SetURL(url);
    client->SetUserAgent(m_settings->GetUserAgent());
    // The cookie goes only to the host of the file record's URL.
    const std::wstring home = m_file ? HostOf(m_file->GetURL(0)) : std::wstring();
    if (HostOf(url) == home)
        client->SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
    client->SetNoProxyDomain(m_settings->GetNoProxyDomain());
    if (bind) {
        client->SetTransferBufferSize(
            std::max(m_settings->GetTransferBufferSize(), CCorvCURL::DATA_TRANSFER_BUFFER_SIZE));
        if (!address.empty())
            client->SetInterface(address);
    }
    return client;
}

std::wstring CSpeedCheck::StreamUrl(const std::wstring& url, uint64_t lastPosition, bool withFileSize) const
{
    std::wstring working = url;
    if (working.find(L'?') == std::wstring::npos)
        working += L"?";
    working += CCorvCURL::GetFileSizeQueryString(working, 0, lastPosition);
    if (withFileSize)
        working += L"&fileSize=" + std::to_wstring(lastPosition);
    return working;
}

void CSpeedCheck::LogBasic(const std::wstring& text) const { m_log->Write(LOG_LEVEL_BASIC, text, LOG_LAYOUT_TIME); }

std::wstring CSpeedCheck::LogHttp(const CCorvCURL& client, const CResponseData& answer) const
{
    std::wstring body = answer.GetResponseData();
    m_log->Write(LOG_LEVEL_HTTP,
                 L"SpeedCheck\r\n\r\n" + client.GetRequestMessage() + L"\r\n" + answer.GetResponseMessage() + body,
                 LOG_LAYOUT_ALL);
    return body;
}

bool CSpeedCheck::CheckSpeedFromPacket(int index)
{
    if (!m_file || !m_settings)
        return false;
    const uint64_t length = m_settings->GetSpeedCheckTimeoutSecond() > 5000 ? PACKET_LENGTH_LONG : PACKET_LENGTH;
    CSpeedCheckTransferItem item(this, m_settings->GetSpeedCheckTime(), length);
    const std::wstring firstUrl = m_file->GetURL(index);
    std::wstring url = firstUrl;
    const std::wstring address = AdapterAddress(index);
    int successes = 0;
    int responseSum = 0;
    int redirects = 0;

    for (;;) {
        // Every new attempt stays inside the probe's time limit.
        if (item.IsFirstStart() && item.IsOverTime())
            break;
        std::unique_ptr<CCorvCURL> client = CreateClient(url, address, true, true);
        client->SetHeader(L"Accept", ACCEPT_VALUE);
        client->SetHeader(L"Cache-Control", L"no-cache");
        client->SetPostData(L"_action", std::wstring(L"speedCheck"));
        client->SpeedCheckUploadSetting(&item, SpeedCheckUpload, static_cast<int64_t>(length), VIRTUAL_FILE_NAME);
        // Bytes count as sent when handed over: keep what waits in buffers small.
        client->SetSendBufferLimit(SEND_BUFFER_LIMIT);
        CResponseData answer(m_settings->GetCharset());
        client->SetResponseHeaderPtr(&answer);
        client->SetDownloadDataPtr(&answer, WriteResponseData);
        item.InitOneTimeSliceSize();
        if (!item.IsFirstStart()) {
            item.StartTimer();
            item.FirstStart(true);
        }
        LogBasic(L"checkSpeedFromPacket\t" + firstUrl + L"\r\n");
        const int result = client->SpeedCheckPerform();
        LogHttp(*client, answer);

        bool timeCheck = false;
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            ++successes;
            responseSum += client->GetResponseTime();
            timeCheck = true;
        } else if (result != CURLE_OK) {
            LogBasic(L"CSpeedCheck\t CheckSpeedFromPacket\t FAILED\t" + CCorvCURL::GetErrorMessage(result) + L"\r\n");
            timeCheck = true;
        } else if (answer.IsResponseOK()) {
            ++successes;
            responseSum += client->GetResponseTime();
            if (item.IsEndtStart())
                break;
            redirects = 0;
            continue;
        } else {
            const std::wstring target = client->GetRedirectUrl();
            if (!target.empty()) {
                if (++redirects > CCorvCURL::MAX_REDIRECT_COUNT) {
                    LogBasic(L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t(" +
                             std::to_wstring(answer.GetStatusCode()) + L")\r\n");
                    break;
                }
                url = target;
                continue;
            }
            if (answer.GetStatusCode() == 413)
                continue;
            LogBasic(L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t(" + std::to_wstring(answer.GetStatusCode()) +
                     L")\r\n");
            break;
        }
        if (timeCheck) {
            if (item.IsOverTime()) {
                item.EndStart(true);
                break;
            }
            if (item.IsEndtStart())
                break;
        }
    }

    if (successes == 0)
        return false;
    IncResponseTime(responseSum / successes);
    IncSuccessCount();
    return true;
}

bool CSpeedCheck::CheckSpeedFromFile(int index)
{
    if (!m_file || !m_settings || m_file->IsFolder() || m_file->GetFileSize() == 0)
        return false;
    const uint64_t fileSize = m_file->GetFileSize();
    CSpeedCheckTransferItem item(this, m_settings->GetSpeedCheckTime(), fileSize);
    std::wstring url = m_file->GetURL(index);
    const std::wstring address = AdapterAddress(index);
    const bool stream = m_settings->GetDownloadType() == "stream";
    int successes = 0;
    int responseSum = 0;
    int redirects = 0;

    for (;;) {
        if (item.IsFirstStart() && item.IsOverTime())
            break;
        std::wstring working = url;
        if (stream)
            working = StreamUrl(working, fileSize, true);
        std::unique_ptr<CCorvCURL> client = CreateClient(working, address, true, true);
        LogBasic(L"checkSpeedFromFile\t" + working + L"\r\n");
        CResponseData answer(m_settings->GetCharset());
        client->SetResponseHeaderPtr(&answer);
        client->SpeedCheckDownloadSetting(&item, SpeedCheckDownload);
        client->SetHeader(L"Cache-Control", L"no-cache");
        if (!stream)
            client->SetHeader(L"Range", L"bytes=0-" + std::to_wstring(fileSize));
        if (!item.IsFirstStart()) {
            item.StartTimer();
            item.FirstStart(true);
        }
        const int result = client->Perform();

        if (result != CURLE_OK) {
            if (result == CURLE_WRITE_ERROR || result == CURLE_PARTIAL_FILE) {
                ++successes;
                responseSum += client->GetResponseTime();
            } else {
                LogBasic(L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t" + CCorvCURL::GetErrorMessage(result) + L"\r\n");
            }
            if (item.IsOverTime()) {
                item.EndStart(true);
                break;
            }
            continue;
        }
        LogHttp(*client, answer);
        if (answer.IsResponseOK()) {
            ++successes;
            responseSum += client->GetResponseTime();
            if (item.IsEndtStart())
                break;
            redirects = 0;
            continue;
        }
        const std::wstring target = client->GetRedirectUrl();
        if (!target.empty() && ++redirects <= CCorvCURL::MAX_REDIRECT_COUNT) {
            url = target;
            continue;
        }
        LogBasic(L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t(" + std::to_wstring(answer.GetStatusCode()) + L")\r\n");
        break;
    }

    if (successes == 0)
        return false;
    IncResponseTime(responseSum / successes);
    IncSuccessCount();
    return true;
}

bool CSpeedCheck::CheckFastSpeedFromFile(int& responseTime)
{
    responseTime = 0;
    if (!m_file || !m_settings)
        return false;
    const uint64_t fileSize = m_file->GetFileSize();
    const bool ranged = fileSize > 0;  // an empty file is asked for whole
    const uint64_t lastPosition = fileSize < FAST_CHECK_LAST_POSITION ? fileSize - 1 : FAST_CHECK_LAST_POSITION;
    const bool stream = m_settings->GetDownloadType() == "stream";
    std::wstring url = m_file->GetURL(0);

    for (int redirects = 0;; ++redirects) {
        std::wstring working = url;
        if (stream && ranged)
            working = StreamUrl(working, lastPosition, false);
        std::unique_ptr<CCorvCURL> client = CreateClient(working, std::wstring(), false, true);
        LogBasic(L"CheckFastSpeedFromFile\t" + working + L"\r\n");
        CResponseData answer(m_settings->GetCharset());
        client->SetResponseHeaderPtr(&answer);
        client->SetDownloadDataPtr(&answer, WriteResponseData);
        client->SetHeader(L"Cache-Control", L"no-cache");
        if (!stream && ranged)
            client->SetHeader(L"Range", L"bytes=0-" + std::to_wstring(lastPosition));
        const int result = client->Perform();
        if (result != CURLE_OK) {
            LogBasic(L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t" + CCorvCURL::GetErrorMessage(result) + L"\r\n");
            return false;
        }
        LogHttp(*client, answer);
        if (answer.IsResponseOK()) {
            responseTime = client->GetResponseTime();
            return true;
        }
        const std::wstring target = client->GetRedirectUrl();
        if (target.empty() || redirects >= CCorvCURL::MAX_REDIRECT_COUNT) {
            LogBasic(L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t(" + std::to_wstring(answer.GetStatusCode()) +
                     L")\r\n");
            return false;
        }
        url = target;
    }
}

bool CSpeedCheck::CheckFastSpeedFromPacket(int& responseTime)
{
    responseTime = 0;
    if (!m_file || !m_settings)
        return false;
    std::wstring url = m_file->GetURL(0);

    for (int redirects = 0;; ++redirects) {
        responseTime = 0;
        std::unique_ptr<CCorvCURL> client = CreateClient(url, std::wstring(), false, true);
        CResponseData answer(m_settings->GetCharset());
        client->SetResponseHeaderPtr(&answer);
        client->SetDownloadDataPtr(&answer, WriteResponseData);
        client->SetHeader(L"Accept", ACCEPT_VALUE);
        client->SetHeader(L"Cache-Control", L"no-cache");
        client->SetPostData(L"_action", std::wstring(L"speedCheck"));
        LogBasic(L"CheckFastSpeedFromPacket\t" + url + L"\r\n");
        const int result = client->Perform();
        const std::wstring body = LogHttp(*client, answer);
        if (result != CURLE_OK) {
            LogBasic(L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t" + CCorvCURL::GetErrorMessage(result) + L"\r\n");
            return false;
        }
        if (answer.IsResponseOK()) {
            CCodeParser parser;
            if (parser.SetCode(body) && IsZeroCode(parser.GetCodeData(L"file_code"))) {
                responseTime = client->GetResponseTime();
                return true;
            }
            LogBasic(L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t(" + std::to_wstring(answer.GetStatusCode()) +
                     L")\r\n");
            return false;
        }
        const std::wstring target = client->GetRedirectUrl();
        if (target.empty() || redirects >= CCorvCURL::MAX_REDIRECT_COUNT) {
            LogBasic(L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t(" + std::to_wstring(answer.GetStatusCode()) +
                     L")\r\n");
            return false;
        }
        url = target;
    }
}

void CSpeedCheck::CalculateTransferSpeed(uint64_t bytes)
{
    boost::lock_guard<boost::mutex> lock(m_byteMutex);
    m_totalBytes += bytes;
    const boost::posix_time::ptime now = Now();
    if (m_lastSampleTime.is_not_a_date_time()) {
        m_lastSampleTime = now;
        return;
    }
    const long long elapsed = WholeMilliseconds(now - m_lastSampleTime);
    if (elapsed > SAMPLE_INTERVAL_MS) {
        m_lastSampleTime = now;
        const uint64_t delta = m_totalBytes - m_bytesAtLastSample;
        m_samples.push_back(
            static_cast<uint64_t>((1000.0 / static_cast<double>(elapsed)) * static_cast<double>(delta)));
        m_bytesAtLastSample = m_totalBytes;
    }
}

uint64_t CSpeedCheck::GetTransferSpeed()
{
    const size_t n = m_samples.size();
    if (n == 0)
        return 0;
    const int percent = std::max(0, m_excludePercent);
    const size_t k = static_cast<size_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(percent) / 100);
    std::sort(m_samples.begin(), m_samples.end());
    if (k >= n)
        return 0;
    uint64_t sum = 0;
    for (size_t i = k; i < n; ++i)
        sum += m_samples[i];
    return sum / (n - k);
}

void CSpeedCheck::PushTransferSpeed(uint64_t speed) { m_samples.push_back(speed); }

uint64_t CSpeedCheck::GetTotalTransferByte() const
{
    boost::lock_guard<boost::mutex> lock(m_byteMutex);
    return m_totalBytes;
}

int CSpeedCheck::GetSuccessCount() const
{
    boost::lock_guard<boost::mutex> lock(m_successMutex);
    return m_successCount;
}

void CSpeedCheck::IncSuccessCount()
{
    boost::lock_guard<boost::mutex> lock(m_successMutex);
    ++m_successCount;
}

int CSpeedCheck::GetResponseTime() const
{
    boost::lock_guard<boost::mutex> lock(m_responseTimeMutex);
    return m_responseTimeTotal;
}

void CSpeedCheck::IncResponseTime(int milliseconds)
{
    boost::lock_guard<boost::mutex> lock(m_responseTimeMutex);
    m_responseTimeTotal += milliseconds;
}

void CSpeedCheck::SetResponseTime(int milliseconds)
{
    boost::lock_guard<boost::mutex> lock(m_responseTimeMutex);
    m_responseTimeTotal = milliseconds;
}
