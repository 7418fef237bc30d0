// Turns the events of one transfer into MFT report records and hands each to the push
// callback: throttles progress reports to the MFT interval, pushes at most one final
// status, and probes each new server's response time once per transfer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "common/core/CTransferError.h"
#include "common/datamodel/MFTTypes.h"

class CPropertyDataBase;
class CFileInfo;
class CTransferFileInfo;
class CTransferStatus;
class CMFTTransferInfo;
enum eTransferMode : int;

class CCreateMFTTransferInfo {
public:
    typedef std::function<bool(boost::shared_ptr<CMFTTransferInfo>)> PushMftInfoCallback;
    typedef std::function<std::vector<std::wstring>(const std::wstring&)> ProxyUrlListCallback;
    // Local time with microseconds; replaceable for tests.
    typedef std::function<boost::posix_time::ptime()> Clock;

    explicit CCreateMFTTransferInfo(const std::shared_ptr<CPropertyDataBase>& settings);
    ~CCreateMFTTransferInfo();
    CCreateMFTTransferInfo(const CCreateMFTTransferInfo&) = delete;
    CCreateMFTTransferInfo& operator=(const CCreateMFTTransferInfo&) = delete;

    void SetPushMftInfoCallback(const PushMftInfoCallback& callback);
    // Serialises the record and calls the callback; true without a callback.
    bool CallbackPushMftInfo(const boost::shared_ptr<CMFTTransferInfo>& record);

    // An empty function restores the local clock. Set before use.
    void SetClock(const Clock& clock);

    void PushStartTransfer(bool upload, eTransferMode mode, const std::wstring& serverHost,
                           const std::wstring& serverId, const std::wstring& serverGroupId);
    void PassStartTransfer();
    void PushTransferServerInfo(const boost::shared_ptr<CTransferFileInfo>& file, const std::wstring& serverHost,
                                const std::wstring& serverId, const std::wstring& serverGroupId,
                                const std::wstring& serverLatitude, const std::wstring& serverLongitude, bool packet,
                                const ProxyUrlListCallback& proxyUrlList);
    void PushStartFileInfo(const boost::shared_ptr<CFileInfo>& file, bool upload);
    void PushUploadCompleteFileInfo(const boost::shared_ptr<CFileInfo>& file);
    void PushDownloadCompleteFileInfo(const boost::shared_ptr<CFileInfo>& file);
    void PushTransferStatus(eTRANSFER_STATE state, const std::wstring& serverHost, const std::wstring& serverId,
                            const std::wstring& serverGroupId, CTransferStatus* status, CTransferError error);

    bool IsPushTransferStatus() const;
    void SetIsPushTransferStatus(bool flag);
    bool IsCompletedTransferStatus() const;
    void SetIsCompletedTransferStatus(bool flag);

    // "GMT+%02d:00" of the whole hours between local time and UTC, truncated toward zero.
    static std::wstring GetGMT();
    static std::wstring FormatGMT(long offsetSeconds);
    // Round(transfer / total * 100), at most 100; 0 when either is 0.
    static int GetPercent(uint64_t transferBytes, uint64_t totalBytes);
    // CRC-32 (decimal) or MD5 (hex) of the whole file by the type, any case; empty otherwise.
    static std::wstring GetIntegrityValue(const std::wstring& type, const std::wstring& path);

private:
    boost::posix_time::ptime Now() const;
    bool HasMFTServer() const;
    int ProbeResponseTime(const boost::shared_ptr<CTransferFileInfo>& file, bool packet,
                          const ProxyUrlListCallback& proxyUrlList) const;

    std::shared_ptr<CPropertyDataBase> m_settings;
    PushMftInfoCallback m_callback;
    boost::posix_time::ptime m_lastStatusTime;
    bool m_push;
    bool m_completed;
    std::map<std::wstring, int> m_responseTimes;
    boost::mutex m_statusMutex;
    boost::mutex m_startMutex;
    mutable boost::mutex m_timeMutex;
    mutable boost::mutex m_pushMutex;
    mutable boost::mutex m_completedMutex;
    boost::mutex m_cacheMutex;
    Clock m_clock;
};
