#include "common/datamodel/CTransferStatus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/locks.hpp>

#include "common/core/LocalClock.h"
#include "common/datamodel/CFileInfoList.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;

// Whole milliseconds of a duration (microseconds / 1000, truncated).
int64_t Milliseconds(const boost::posix_time::time_duration& d) { return d.total_microseconds() / 1000; }

// bytes / (ms / 1000) truncated; 0 under one millisecond or when the quotient does not fit.
uint64_t BytesPerSecond(uint64_t bytes, int64_t ms)
{
    if (ms <= 0)
        return 0;
    const double quotient = static_cast<double>(bytes) / (static_cast<double>(ms) / 1000.0);
    if (!std::isfinite(quotient) || quotient < 0.0 ||
        quotient >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return 0;
    return static_cast<uint64_t>(quotient);
}

// (1000 / ms) * bytes, with the same limits.
uint64_t SampleSpeed(uint64_t bytes, int64_t ms)
{
    if (ms <= 0)
        return 0;
    const double value = (1000.0 / static_cast<double>(ms)) * static_cast<double>(bytes);
    if (!std::isfinite(value) || value < 0.0 || value >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return 0;
    return static_cast<uint64_t>(value);
}

void EraseId(std::vector<std::string>& ids, const std::string& id)
{
    std::vector<std::string>::iterator it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end())
        ids.erase(it);
}

std::string IdAt(const std::vector<std::string>& ids, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= ids.size())
        return std::string();
    return ids[position];
}

int32_t ToInt32(uint64_t value)
{
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : static_cast<int32_t>(value);
}
}  // namespace

CTransferStatus::CTransferStatus(const boost::shared_ptr<CFileInfoList>& fileList)
    : m_completedCount(0),
      m_transferredBytes(0),
      m_totalBytes(0),
      m_excludedBytes(0),
      m_elapsed(0, 0, 0, 0),
      m_lastTransferredBytes(0),
      m_fileList(fileList)
{
    m_startTime = Now();
}

CTransferStatus::~CTransferStatus() {}

void CTransferStatus::SetClock(const Clock& clock)
{
    m_clock = clock;
    std::lock_guard<std::mutex> lock(m_speedMutex);
    m_startTime = Now();
}

boost::posix_time::ptime CTransferStatus::Now() const { return m_clock ? m_clock() : local_clock::Now(); }

void CTransferStatus::Start()
{
    std::lock_guard<std::mutex> lock(m_speedMutex);
    m_startTime = Now();
}

void CTransferStatus::IncTotalBytes(uint64_t bytes) { m_totalBytes.fetch_add(bytes, std::memory_order_relaxed); }
void CTransferStatus::DecTotalBytes(uint64_t bytes) { m_totalBytes.fetch_sub(bytes, std::memory_order_relaxed); }
uint64_t CTransferStatus::GetTotalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
void CTransferStatus::IncTransferTotalBytes(uint64_t bytes)
{
    m_transferredBytes.fetch_add(bytes, std::memory_order_relaxed);
}
void CTransferStatus::DecTransferTotalBytes(uint64_t bytes)
{
    m_transferredBytes.fetch_sub(bytes, std::memory_order_relaxed);
}
uint64_t CTransferStatus::GetTransferTotalBytes() const { return m_transferredBytes.load(std::memory_order_relaxed); }
void CTransferStatus::IncExcludeTransferBytes(uint64_t bytes)
{
    m_excludedBytes.fetch_add(bytes, std::memory_order_relaxed);
}
void CTransferStatus::DecExcludeTransferBytes(uint64_t bytes)
{
    // Never below 0: a wrapped count would hide every byte from the speed.
    uint64_t excluded = m_excludedBytes.load(std::memory_order_relaxed);
    while (!m_excludedBytes.compare_exchange_weak(excluded, excluded - (bytes < excluded ? bytes : excluded),
                                                  std::memory_order_relaxed)) {
    }
}
uint64_t CTransferStatus::GetExcludeTransferBytes() const { return m_excludedBytes.load(std::memory_order_relaxed); }

int CTransferStatus::TotalFileCount() const { return m_fileList ? m_fileList->FileInfoListCount() : 0; }

void CTransferStatus::PushTransferringId(const std::string& uniqueId)
{
    WriteLock lock(m_transferringIdsMutex);
    if (std::find(m_transferringIds.begin(), m_transferringIds.end(), uniqueId) == m_transferringIds.end())
        m_transferringIds.push_back(uniqueId);
}

void CTransferStatus::EraseFileInfoIndexFromTransferringId(const std::string& uniqueId)
{
    WriteLock lock(m_transferringIdsMutex);
    EraseId(m_transferringIds, uniqueId);
}

void CTransferStatus::PushTransferCompletedId(const std::string& uniqueId)
{
    WriteLock completedLock(m_completedIdsMutex);
    WriteLock transferringLock(m_transferringIdsMutex);
    EraseId(m_transferringIds, uniqueId);
    m_completedIds.push_back(uniqueId);
    m_completedCount.store(static_cast<int>(m_completedIds.size()), std::memory_order_relaxed);
}

void CTransferStatus::PushTransferCancelId(const std::string& uniqueId)
{
    WriteLock cancelLock(m_cancelIdsMutex);
    WriteLock transferringLock(m_transferringIdsMutex);
    EraseId(m_transferringIds, uniqueId);
    m_cancelIds.push_back(uniqueId);
}

int CTransferStatus::TransferringIdCount() const
{
    ReadLock lock(m_transferringIdsMutex);
    return static_cast<int>(m_transferringIds.size());
}
int CTransferStatus::TransferCompletedIdCount() const { return m_completedCount.load(std::memory_order_relaxed); }
int CTransferStatus::TransferCancelIdCount() const
{
    ReadLock lock(m_cancelIdsMutex);
    return static_cast<int>(m_cancelIds.size());
}
std::string CTransferStatus::PopTransferringId(int position) const
{
    ReadLock lock(m_transferringIdsMutex);
    return IdAt(m_transferringIds, position);
}
std::string CTransferStatus::PopTransferCompletedId(int position) const
{
    ReadLock lock(m_completedIdsMutex);
    return IdAt(m_completedIds, position);
}
std::string CTransferStatus::PopTransferCancelId(int position) const
{
    ReadLock lock(m_cancelIdsMutex);
    return IdAt(m_cancelIds, position);
}

uint64_t CTransferStatus::GetTransferSpeed(uint64_t transferred, uint64_t limitRate, bool modify, uint64_t target)
{
    const uint64_t excluded = m_excludedBytes.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> speedLock(m_speedMutex);

    const boost::posix_time::ptime now = Now();
    // A clock that stepped back gives an empty interval.
    const boost::posix_time::time_duration interval =
        now > m_startTime ? now - m_startTime : boost::posix_time::time_duration(0, 0, 0, 0);
    // Bytes below the excluded count (a retried slice taken back) move nothing.
    const uint64_t moved = transferred > excluded ? transferred - excluded : 0;

    uint64_t result = 0;
    if (transferred == excluded) {
        result = 0;
    } else if (transferred == m_lastTransferredBytes) {
        if (limitRate == 0) {
            result = BytesPerSecond(moved, Milliseconds(m_elapsed));
            if (modify)
                result = GetModifyTransferSpeed(transferred, result, target);
        } else {
            m_elapsed += interval;
            result = BytesPerSecond(moved, Milliseconds(m_elapsed));
            m_samples.push_back(0);
        }
    } else {
        m_elapsed += interval;
        result = BytesPerSecond(moved, Milliseconds(m_elapsed));
        const uint64_t delta = transferred > m_lastTransferredBytes ? transferred - m_lastTransferredBytes : 0;
        const uint64_t sample = SampleSpeed(delta, Milliseconds(interval));
        if (modify)
            result = GetModifyTransferSpeed(transferred, result, target);
        m_lastTransferredBytes = transferred;
        m_samples.push_back(sample);
    }
    m_startTime = now;
    return result;
}

uint64_t CTransferStatus::GetTransferSpeed() const
{
    std::vector<uint64_t> sorted;
    {
        std::lock_guard<std::mutex> lock(m_speedMutex);
        sorted = m_samples;
    }
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const std::size_t k = n * 50 / 100;
    uint64_t sum = 0;
    for (std::size_t i = k; i < n; ++i)
        sum += sorted[i];
    return sum / (n - k);
}

uint64_t CTransferStatus::GetModifyTransferSpeed(uint64_t transferred, uint64_t speed, uint64_t target) const
{
    if (target == 0)
        return speed;
    const uint64_t high = target * 95 / 100;
    const uint64_t low = target * 90 / 100;
    const uint64_t step = target / 100;
    // A target below 100 has no step: the offset from the transferred bytes is then 0.
    const uint64_t offset = step != 0 ? transferred % step : 0;
    if (speed > high)
        return high - offset;
    if (speed < low) {
        const uint64_t total = m_totalBytes.load(std::memory_order_relaxed);
        const int32_t p = ToInt32(speed * 100 / target);
        const uint64_t remaining = total > transferred ? total - transferred : 0;
        // Without a measured speed no time is left to spread the raise over.
        const int32_t g = speed != 0 ? ToInt32(remaining / speed) : 0;
        int32_t q = 90 - p;
        if (g != 0)
            q /= g;
        return speed + offset + static_cast<uint64_t>(static_cast<int64_t>(q)) * step;
    }
    return speed;
}

std::vector<uint64_t> CTransferStatus::GetTransferSpeedSamples() const
{
    std::lock_guard<std::mutex> lock(m_speedMutex);
    return m_samples;
}
