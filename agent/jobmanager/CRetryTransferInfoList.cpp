#include "agent/jobmanager/CRetryTransferInfoList.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

// Not-a-date-time and minus infinity come first, plus infinity last.
bool Earlier(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b)
{
    auto rank = [](const boost::posix_time::ptime& t) {
        if (t.is_not_a_date_time() || t.is_neg_infinity())
            return 0;
        return t.is_pos_infinity() ? 2 : 1;
    };
    const int rankA = rank(a);
    const int rankB = rank(b);
    if (rankA != rankB)
        return rankA < rankB;
    return rankA == 1 && a < b;
}

}  // namespace

CRetryTransferInfoList::CRetryTransferInfoList() = default;
CRetryTransferInfoList::~CRetryTransferInfoList() = default;

bool CRetryTransferInfoList::GetKey(const CTransferBaseInfo& record, std::wstring& key)
{
    switch (record.GetTransferInfoType()) {
    case TRANSFER_INFO_UPLOAD:
    case TRANSFER_INFO_SEND:
    case TRANSFER_INFO_DOWNLOAD:
    case TRANSFER_INFO_SEND_DOWNLOAD:
    case TRANSFER_INFO_RESTORE:
        key = Utf8ToWide(record.GetTransferId());
        return true;
    case TRANSFER_INFO_SCHEDULE:
    case TRANSFER_INFO_DAILY_BACKUP:
        if (auto schedule = dynamic_cast<const CScheduleTransferInfo*>(&record)) {
            key = schedule->GetScheduleId();
            return true;
        }
        return false;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        if (auto schedule = dynamic_cast<const CScheduleDownloadTransferInfo*>(&record)) {
            key = schedule->GetScheduleId();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool CRetryTransferInfoList::HasOwnerTest(const CTransferBaseInfo& record, std::wstring& ownerId)
{
    switch (record.GetTransferInfoType()) {
    case TRANSFER_INFO_SEND:
        if (auto send = dynamic_cast<const CSendTransferInfo*>(&record)) {
            ownerId = send->GetSenderId();
            return true;
        }
        ownerId = record.GetUserId();
        return true;
    case TRANSFER_INFO_SEND_DOWNLOAD:
        if (auto receive = dynamic_cast<const CSendDownloadTransferInfo*>(&record)) {
            ownerId = receive->GetReceiverId();
            return true;
        }
        ownerId = record.GetUserId();
        return true;
    case TRANSFER_INFO_DAILY_BACKUP:
    case TRANSFER_INFO_RESTORE:
        ownerId = record.GetUserId();
        return true;
    default:
        return false;
    }
}

bool CRetryTransferInfoList::Push(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    if (!record)
        return false;
    std::wstring key;
    if (!GetKey(*record, key))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    record->CalculateNextTransferTime(m_scenario.GetDelaySecond(record->GetRetryTransferCount()));
    m_list[key] = record;
    return true;
}

int32_t CRetryTransferInfoList::Count(const std::wstring& loginId)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    int32_t count = 0;
    for (const auto& entry : m_list) {
        std::wstring owner;
        if (!HasOwnerTest(*entry.second, owner) || owner == loginId)
            ++count;
    }
    return count;
}

boost::shared_ptr<CTransferBaseInfo> CRetryTransferInfoList::GetFirstTransferInfo(const std::wstring& loginId)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    boost::shared_ptr<CTransferBaseInfo> selected;
    for (auto entry = m_list.begin(); entry != m_list.end();) {
        const boost::shared_ptr<CTransferBaseInfo>& record = entry->second;
        if (record->IsStopRetry()) {
            entry = m_list.erase(entry);
            continue;
        }
        const int32_t maximum = record->GetMaxRetryTransferCount();
        // The maximum is the most retries made: eligible while the count is below it.
        if (maximum > 0 && record->GetRetryTransferCount() >= maximum) {
            CTransferInfoDBManager::Instance()->IsStopRetry(record->GetTransferId(), true);
            entry = m_list.erase(entry);
            continue;
        }
        std::wstring owner;
        if (HasOwnerTest(*record, owner) && owner != loginId) {
            ++entry;
            continue;
        }
        // Among equal times the later key wins.
        if (!selected || !Earlier(selected->GetNextTransferTime(), record->GetNextTransferTime()))
            selected = record;
        ++entry;
    }
    return selected;
}

boost::shared_ptr<CTransferBaseInfo> CRetryTransferInfoList::Remove(const std::wstring& key)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_list.find(key);
    if (found == m_list.end())
        return {};
    boost::shared_ptr<CTransferBaseInfo> record = found->second;
    m_list.erase(found);
    return record;
}

bool CRetryTransferInfoList::RemoveIfSame(const std::wstring& key, const boost::shared_ptr<CTransferBaseInfo>& record)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_list.find(key);
    if (found == m_list.end() || found->second != record)
        return false;
    m_list.erase(found);
    return true;
}

void CRetryTransferInfoList::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_list.clear();
}

boost::shared_ptr<CTransferBaseInfo> CRetryTransferInfoList::GetTransferInfo(const std::wstring& key)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_list.find(key);
    return found == m_list.end() ? boost::shared_ptr<CTransferBaseInfo>() : found->second;
}

std::size_t CRetryTransferInfoList::Size()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_list.size();
}
