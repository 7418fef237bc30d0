// Throughput and response-time measurement against one transfer server: packet mode
// POSTs generated bodies (upload check), file mode GETs a file (download check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "common/core/CAdapter.h"

class CPropertyDataBase;
class CCorvLog;
class CFileInfo;
class CSpeedCheck;
class CCorvCURL;
class CResponseData;
namespace boost {
class thread;
}

// State of one probe, the user data of its transfer callbacks.
class CSpeedCheckTransferItem {
public:
    CSpeedCheckTransferItem(CSpeedCheck* owner, int timeLimit, uint64_t sliceSize);

    void SetTransferByte(uint64_t bytes) { m_transferByte = bytes; }
    void AddTransferByte(uint64_t bytes) { m_transferByte += bytes; }
    uint64_t GetTransferByte() const { return m_transferByte; }
    void FirstStart(bool flag) { m_firstStart = flag; }
    bool IsFirstStart() const { return m_firstStart; }
    void EndStart(bool flag) { m_endStart = flag; }
    bool IsEndtStart() const { return m_endStart; }
    // Sets both slice sizes.
    void SetUploadFileSliceSize(uint64_t size);
    uint64_t GetUploadFileSliceSize() const { return m_uploadFileSliceSize; }
    void SetOneTimeSliceSize(uint64_t size) { m_oneTimeSliceSize = size; }
    uint64_t GetOneTimeSliceSize() const { return m_oneTimeSliceSize; }
    void SubOneTimeSliceSize(uint64_t n) { m_oneTimeSliceSize -= n < m_oneTimeSliceSize ? n : m_oneTimeSliceSize; }
    void InitOneTimeSliceSize() { m_oneTimeSliceSize = m_uploadFileSliceSize; }
    int GetTimeLimit() const { return m_timeLimit; }

    void StartTimer();
    // Whole milliseconds since the timer; 0 before it was started.
    long long ElapsedMilliseconds() const;
    // True when the time limit has passed since the timer, or the timer was never started.
    bool IsOverTime() const;
    void CalculateTransferSpeed(uint64_t bytes);
    CSpeedCheck* GetOwner() const { return m_owner; }

private:
    boost::posix_time::ptime Now() const;

    uint64_t m_transferByte;
    boost::posix_time::ptime m_timer;
    bool m_firstStart;
    bool m_endStart;
    uint64_t m_uploadFileSliceSize;
    uint64_t m_oneTimeSliceSize;
    int m_timeLimit;
    CSpeedCheck* m_owner;
};

// libcurl body callbacks of the probes; item is a CSpeedCheckTransferItem.
size_t SpeedCheckUpload(char* buffer, size_t size, size_t count, void* item);
size_t SpeedCheckDownload(char* data, size_t size, size_t count, void* item);

class CSpeedCheck {
public:
    typedef std::function<std::vector<std::wstring>(const std::wstring&)> ProxyUrlListCallback;
    // Local time with microseconds; replaceable for tests.
    typedef std::function<boost::posix_time::ptime()> Clock;

    // Declared body length of a packet probe, and the one used with a time-out above 5000 s.
    static const uint64_t PACKET_LENGTH = 524288000ULL;
    static const uint64_t PACKET_LENGTH_LONG = 2147483647ULL;
    // Socket send buffer of a packet probe (bytes handed over count as sent).
    static const int SEND_BUFFER_LIMIT = 32768;
    // Sample interval: a sample is taken once more than this many milliseconds have passed.
    static const int SAMPLE_INTERVAL_MS = 200;

    CSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings, const boost::shared_ptr<CFileInfo>& file,
                bool packet);
    ~CSpeedCheck();
    CSpeedCheck(const CSpeedCheck&) = delete;
    CSpeedCheck& operator=(const CSpeedCheck&) = delete;

    void SetProxyUrlListCallback(const ProxyUrlListCallback& callback);
    // An empty function restores the local clock. Set before a run.
    void SetClock(const Clock& clock);
    boost::posix_time::ptime Now() const;

    // Runs threadCount probes (at least 1), then the response-time probe. True when a
    // positive throughput was measured; both speeds are 0 otherwise. Throws
    // boost::thread_resource_error when a probe thread cannot start.
    bool Execute(int threadCount, double& mbytePerSecond, double& mbitPerSecond, int& responseTime, int excludePercent,
                 int discount);
    // The response-time probe of the mode alone.
    bool ExecuteFastSpeedCheck(int& responseTime);

    // Probe thread bodies; index selects the URL and the adapter.
    bool CheckSpeedFromPacket(int index);
    bool CheckSpeedFromFile(int index);
    // Response-time probes: one request (redirects followed, bounded).
    bool CheckFastSpeedFromPacket(int& responseTime);
    bool CheckFastSpeedFromFile(int& responseTime);

    // Counts bytes of any probe and takes a sample when due.
    void CalculateTransferSpeed(uint64_t bytes);
    // Mean of the samples after the lowest exclude-percentage share is left out (bytes/s).
    uint64_t GetTransferSpeed();
    void PushTransferSpeed(uint64_t speed);
    std::vector<uint64_t> GetTransferSpeedSamples() const { return m_samples; }
    void SetExcludePercent(int percent) { m_excludePercent = percent; }
    // Sets the start of the sample intervals to now.
    void StartSampling();

    uint64_t GetTotalTransferByte() const;
    int GetSuccessCount() const;
    void IncSuccessCount();
    int GetResponseTime() const;
    void IncResponseTime(int milliseconds);
    void SetResponseTime(int milliseconds);

    // bytes/s less the discount percentage, in MB/s (1 MB = 1,048,576 bytes).
    static uint64_t ApplyDiscount(uint64_t bytesPerSecond, int discount);
    static double ToMBytePerSecond(uint64_t bytesPerSecond);

private:
    // A new client from the settings for one request; bind: local address and buffer size.
    std::unique_ptr<CCorvCURL> CreateClient(const std::wstring& url, const std::wstring& address, bool bind,
                                            bool multipart) const;
    // The "stream" download query for positions 0 to lastPosition.
    std::wstring StreamUrl(const std::wstring& url, uint64_t lastPosition, bool withFileSize) const;
    // Logs the exchange; the answer's body as wide text.
    std::wstring LogHttp(const CCorvCURL& client, const CResponseData& answer) const;
    void LogBasic(const std::wstring& text) const;
    std::wstring AdapterAddress(int index) const;

    bool m_packet;
    std::shared_ptr<CCorvLog> m_log;
    std::shared_ptr<CPropertyDataBase> m_settings;
    boost::shared_ptr<CFileInfo> m_file;
    std::vector<boost::shared_ptr<boost::thread>> m_threads;
    mutable boost::mutex m_byteMutex;
    uint64_t m_totalBytes;
    boost::posix_time::ptime m_lastSampleTime;
    uint64_t m_bytesAtLastSample;
    std::vector<uint64_t> m_samples;
    int m_excludePercent;
    mutable boost::mutex m_responseTimeMutex;
    int m_responseTimeTotal;
    mutable boost::mutex m_successMutex;
    int m_successCount;
    CAdapter m_adapter;
    ProxyUrlListCallback m_proxyUrlListCallback;
    Clock m_clock;
};
