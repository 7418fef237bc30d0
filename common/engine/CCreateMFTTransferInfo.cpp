#include "common/engine/CCreateMFTTransferInfo.h"

#include <time.h>

#include <cwchar>
#include <cwctype>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "common/core/CCorvIntegrity.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTServerInfo.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CTransferStatus.h"
#include "common/engine/CSpeedCheck.h"

namespace {

const int DIGEST_CHUNK_SIZE = 20480;

std::wstring Lower(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// Creation (status-change) and modification times of a path as decimal seconds.
void FillFileTimes(CMFTFileInfo& record, const std::wstring& path)
{
    long changed = 0, modified = 0;
    if (!GetFileTimes(path, &changed, &modified))
        return;
    record.SetCreationTime(std::to_wstring(static_cast<int32_t>(changed)));
    record.SetModifiedTime(std::to_wstring(static_cast<int32_t>(modified)));
}

}  // namespace

CCreateMFTTransferInfo::CCreateMFTTransferInfo(const std::shared_ptr<CPropertyDataBase>& settings)
    : m_settings(settings), m_push(false), m_completed(false)
{
}

CCreateMFTTransferInfo::~CCreateMFTTransferInfo() = default;

void CCreateMFTTransferInfo::SetPushMftInfoCallback(const PushMftInfoCallback& callback) { m_callback = callback; }

void CCreateMFTTransferInfo::SetClock(const Clock& clock) { m_clock = clock; }

boost::posix_time::ptime CCreateMFTTransferInfo::Now() const
{
    return m_clock ? m_clock() : boost::posix_time::microsec_clock::local_time();
}

bool CCreateMFTTransferInfo::HasMFTServer() const { return m_settings && !m_settings->GetMFTServerUrl().empty(); }

bool CCreateMFTTransferInfo::CallbackPushMftInfo(const boost::shared_ptr<CMFTTransferInfo>& record)
{
    if (!m_callback)
        return true;
    record->CreateString();
    return m_callback(record);
}

std::wstring CCreateMFTTransferInfo::FormatGMT(long offsetSeconds)
{
    const int hours = static_cast<int>(offsetSeconds / 3600);
    wchar_t text[32];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"GMT+%02d:00", hours);
    return text;
}

std::wstring CCreateMFTTransferInfo::GetGMT()
{
    const time_t now = time(nullptr);
    struct tm utc {
    }, local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    // Both broken-down times read as if they were UTC; the difference is the zone offset.
    const time_t utcAsUtc = timegm(&utc);
    const time_t localAsUtc = timegm(&local);
    return FormatGMT(static_cast<long>(localAsUtc - utcAsUtc));
}

int CCreateMFTTransferInfo::GetPercent(uint64_t transferBytes, uint64_t totalBytes)
{
    if (totalBytes == 0 || transferBytes == 0)
        return 0;
    const double percent = static_cast<double>(transferBytes) / static_cast<double>(totalBytes) * 100.0 + 0.5;
    if (percent > 100.0)
        return 100;
    return static_cast<int>(percent);
}

std::wstring CCreateMFTTransferInfo::GetIntegrityValue(const std::wstring& type, const std::wstring& path)
{
    if (type.empty())
        return std::wstring();
    const std::wstring lower = Lower(type);
    CCorvIntegrity integrity(path);
    if (lower == L"crc32")
        return integrity.GetCRC32(0, 0, DIGEST_CHUNK_SIZE);
    if (lower == L"md5")
        return integrity.GetMD5(0, 0, DIGEST_CHUNK_SIZE);
    return std::wstring();
}

void CCreateMFTTransferInfo::PushStartTransfer(bool upload, eTransferMode mode, const std::wstring& serverHost,
                                               const std::wstring& serverId, const std::wstring& serverGroupId)
{
    if (!HasMFTServer())
        return;
    boost::lock_guard<boost::mutex> start(m_startMutex);
    {
        boost::lock_guard<boost::mutex> lock(m_cacheMutex);
        m_responseTimes.clear();
    }
    {
        boost::lock_guard<boost::mutex> lock(m_timeMutex);
        m_lastStatusTime = Now();
    }
    boost::shared_ptr<CMFTStartTransferInfo> record = boost::make_shared<CMFTStartTransferInfo>();
    record->SetAction(MFTTRANSFER_ACTION_START_TRANSFER);
    record->SetProduct(m_settings->GetProduct());
    record->SetUserId(m_settings->GetUserId());
    record->SetTransferId(m_settings->GetTransferId());
    record->SetUpload(upload);
    record->SetSecurity(mode == TRANSFER_MODE_ENCRYPT);
    record->SetHighSpeed(m_settings->IsHighSpeed());
    record->SetIpAddress(GetLocalIP());
    record->SetMacAddress(GetLocalMAC());
    record->SetOsVersion(std::wstring());
    record->SetVersion(std::wstring());
    record->SetUpdateDate(std::wstring());
    record->SetBrowserInfo(Utf8ToWide(m_settings->GetBrowserInfo()));
    record->SetGMT(GetGMT());
    record->SetServerId(serverId);
    record->SetServerHost(serverHost);
    record->SetServerGroupId(serverGroupId);
    record->SetExtraData(m_settings->GetMFTExtraData());
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PassStartTransfer()
{
    boost::lock_guard<boost::mutex> start(m_startMutex);
    boost::lock_guard<boost::mutex> lock(m_timeMutex);
    m_lastStatusTime = Now();
}

int CCreateMFTTransferInfo::ProbeResponseTime(const boost::shared_ptr<CTransferFileInfo>& file, bool packet,
                                              const ProxyUrlListCallback& proxyUrlList) const
{
    CSpeedCheck check(m_settings, file, packet);
    check.SetProxyUrlListCallback(proxyUrlList);
    int responseTime = 0;
    if (!check.ExecuteFastSpeedCheck(responseTime))
        return 0;
    return responseTime;
}

void CCreateMFTTransferInfo::PushTransferServerInfo(const boost::shared_ptr<CTransferFileInfo>& file,
                                                    const std::wstring& serverHost, const std::wstring& serverId,
                                                    const std::wstring& serverGroupId,
                                                    const std::wstring& serverLatitude,
                                                    const std::wstring& serverLongitude, bool packet,
                                                    const ProxyUrlListCallback& proxyUrlList)
{
    if (!HasMFTServer() || !file)
        return;
    if (serverId == file->GetServerId())
        return;
    if (!serverHost.empty())
        file->SetServerHost(serverHost);
    if (!serverId.empty())
        file->SetServerId(serverId);
    if (!serverGroupId.empty())
        file->SetServerGroupId(serverGroupId);
    if (!serverLatitude.empty())
        file->SetServerLatitude(serverLatitude);
    if (!serverLongitude.empty())
        file->SetServerLongitude(serverLongitude);

    boost::shared_ptr<CMFTServerInfo> record = boost::make_shared<CMFTServerInfo>();
    record->SetAction(MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO);
    record->SetTransferId(m_settings->GetTransferId());
    record->SetTransferFileInfo(file);

    int responseTime = 0;
    {
        // Held across the probe, so one server id is probed once per run.
        boost::lock_guard<boost::mutex> lock(m_cacheMutex);
        auto it = m_responseTimes.find(serverId);
        if (it != m_responseTimes.end()) {
            responseTime = it->second;
        } else {
            responseTime = ProbeResponseTime(file, packet, proxyUrlList);
            m_responseTimes[serverId] = responseTime;
        }
    }
    record->SetResponseTime(std::to_wstring(responseTime));
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PushStartFileInfo(const boost::shared_ptr<CFileInfo>& file, bool upload)
{
    if (!HasMFTServer() || !file)
        return;
    boost::shared_ptr<CMFTFileInfo> record = boost::make_shared<CMFTFileInfo>();
    record->SetFileInfo(file);
    record->SetTransferId(m_settings->GetTransferId());
    const std::wstring type = m_settings->GetMFTIntegrityType();
    record->SetIntegrityType(type);
    std::wstring path;
    if (upload) {
        record->SetAction(MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO);
        path = file->GetFilePath();
        record->SetIntegrityValue(GetIntegrityValue(type, path));
    } else {
        record->SetAction(MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO);
        const boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
        if (download) {
            record->SetIntegrityValue(download->GetIntegrityValue());
            path = download->GetCorvaneFilePath();
        }
    }
    FillFileTimes(*record, path);
    if (CallbackPushMftInfo(record)) {
        const boost::shared_ptr<CTransferFileInfo> transfer = boost::dynamic_pointer_cast<CTransferFileInfo>(file);
        if (transfer)
            transfer->SetSendMFTStartedFile(true);
    }
}

void CCreateMFTTransferInfo::PushUploadCompleteFileInfo(const boost::shared_ptr<CFileInfo>& file)
{
    if (!HasMFTServer() || !file)
        return;
    boost::shared_ptr<CMFTFileInfo> record = boost::make_shared<CMFTFileInfo>();
    record->SetAction(MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO);
    record->SetFileInfo(file);
    record->SetTransferId(m_settings->GetTransferId());
    const std::wstring type = m_settings->GetMFTIntegrityType();
    record->SetIntegrityType(type);
    const std::wstring path = file->GetFilePath();
    record->SetIntegrityValue(GetIntegrityValue(type, path));
    FillFileTimes(*record, path);
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PushDownloadCompleteFileInfo(const boost::shared_ptr<CFileInfo>& file)
{
    if (!HasMFTServer() || !file)
        return;
    boost::shared_ptr<CMFTFileInfo> record = boost::make_shared<CMFTFileInfo>();
    record->SetAction(MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO);
    record->SetFileInfo(file);
    record->SetTransferId(m_settings->GetTransferId());
    const boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    const std::wstring path = download ? download->GetDownloadFullPath() : file->GetFilePath();
    FillFileTimes(*record, path);
    const std::wstring type = m_settings->GetMFTIntegrityType();
    record->SetIntegrityType(type);
    if (!type.empty())
        record->SetIntegrityValue(GetIntegrityValue(type, path));
    CallbackPushMftInfo(record);
}

void CCreateMFTTransferInfo::PushTransferStatus(eTRANSFER_STATE state, const std::wstring& serverHost,
                                                const std::wstring& serverId, const std::wstring& serverGroupId,
                                                CTransferStatus* status, CTransferError error)
{
    if (!HasMFTServer())
        return;
    boost::lock_guard<boost::mutex> statusLock(m_statusMutex);
    if (IsCompletedTransferStatus())
        return;

    eMFTTRANSFER_ACTION action = MFTTRANSFER_ACTION_TRANSFER_STATUS;
    if (state == TRANSFER_STATE_TRANSFERRING) {
        boost::lock_guard<boost::mutex> lock(m_timeMutex);
        if (m_lastStatusTime.is_not_a_date_time())
            return;
        const long long elapsed = (Now() - m_lastStatusTime).total_microseconds() / 1000;
        if (elapsed < m_settings->GetMFTSendingInterval() || IsPushTransferStatus())
            return;
    } else {
        SetIsCompletedTransferStatus(true);
        switch (state) {
        case TRANSFER_STATE_ERROR:
            action = MFTTRANSFER_ACTION_TRANSFER_ERROR;
            break;
        case TRANSFER_STATE_CANCEL:
            action = MFTTRANSFER_ACTION_TRANSFER_CANCEL;
            break;
        case TRANSFER_STATE_PAUSE:
            action = MFTTRANSFER_ACTION_TRANSFER_PAUSE;
            break;
        case TRANSFER_STATE_COMPLETE:
            action = MFTTRANSFER_ACTION_TRANSFER_COMPLETE;
            break;
        default:
            action = MFTTRANSFER_ACTION_TRANSFER_STATUS;
            break;
        }
    }
    SetIsPushTransferStatus(true);

    boost::shared_ptr<CMFTTransferStatusInfo> record = boost::make_shared<CMFTTransferStatusInfo>();
    record->SetAction(action);
    record->SetTransferStatus(state);
    record->SetTransferId(m_settings->GetTransferId());
    if (status) {
        const uint64_t transferBytes = status->GetTransferTotalBytes();
        const uint64_t totalBytes = status->GetTotalBytes();
        record->SetTransferBytes(transferBytes);
        record->SetTotalBytes(totalBytes);
        const int limitRate = m_settings->GetLimitRate();
        record->SetTransferSpeed(static_cast<long>(
            status->GetTransferSpeed(transferBytes, limitRate > 0 ? static_cast<uint64_t>(limitRate) : 0, false, 0)));
        record->SetTransferPercent(GetPercent(transferBytes, totalBytes));
        record->SetTransferringFileCount(status->TransferringIdCount());
        record->SetTotalFileCount(status->TotalFileCount());
    }
    record->SetServerId(serverId);
    record->SetServerHost(serverHost);
    record->SetServerGroupId(serverGroupId);
    if (state == TRANSFER_STATE_ERROR) {
        record->SetErrorType(error.GetErrorType());
        record->SetErrorCode(error.GetStatusCode());
        record->SetErrorMessage(error.GetErrorMessage());
    }
    CallbackPushMftInfo(record);
    if (state == TRANSFER_STATE_TRANSFERRING) {
        boost::lock_guard<boost::mutex> lock(m_timeMutex);
        m_lastStatusTime = Now();
    }
    SetIsPushTransferStatus(false);
}

bool CCreateMFTTransferInfo::IsPushTransferStatus() const
{
    boost::lock_guard<boost::mutex> lock(m_pushMutex);
    return m_push;
}

void CCreateMFTTransferInfo::SetIsPushTransferStatus(bool flag)
{
    boost::lock_guard<boost::mutex> lock(m_pushMutex);
    m_push = flag;
}

bool CCreateMFTTransferInfo::IsCompletedTransferStatus() const
{
    boost::lock_guard<boost::mutex> lock(m_completedMutex);
    return m_completed;
}

void CCreateMFTTransferInfo::SetIsCompletedTransferStatus(bool flag)
{
    boost::lock_guard<boost::mutex> lock(m_completedMutex);
    m_completed = flag;
}
