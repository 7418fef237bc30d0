// Running progress of one transfer job: byte counters, file ids and the speed samples.
// The byte counters are atomic; each id list has its own reader-writer lock, and one
// mutex guards the speed figures (start time, elapsed time, last bytes, samples). Speeds
// are bytes per second.
//
// Lock order: completed-ids or cancel-ids before transferring-ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

class CFileInfoList;

class CTransferStatus {
public:
    // Local time with microseconds; replaceable for tests.
    typedef std::function<boost::posix_time::ptime()> Clock;

    explicit CTransferStatus(const boost::shared_ptr<CFileInfoList>& fileList);
    ~CTransferStatus();
    CTransferStatus(const CTransferStatus&) = delete;
    CTransferStatus& operator=(const CTransferStatus&) = delete;

    // An empty function restores the local clock. Set before the snapshot is shared.
    void SetClock(const Clock& clock);

    // Start time = now.
    void Start();

    // Counters wrap modulo 2^64.
    void IncTotalBytes(uint64_t bytes);
    void DecTotalBytes(uint64_t bytes);
    uint64_t GetTotalBytes() const;
    void IncTransferTotalBytes(uint64_t bytes);
    void DecTransferTotalBytes(uint64_t bytes);
    uint64_t GetTransferTotalBytes() const;
    void IncExcludeTransferBytes(uint64_t bytes);
    void DecExcludeTransferBytes(uint64_t bytes);
    uint64_t GetExcludeTransferBytes() const;

    // The file list's record count (0 without a list).
    int TotalFileCount() const;

    // Appends unless already there.
    void PushTransferringId(const std::string& uniqueId);
    void EraseFileInfoIndexFromTransferringId(const std::string& uniqueId);
    // Remove from the transferring ids, then append (also when already there).
    void PushTransferCompletedId(const std::string& uniqueId);
    void PushTransferCancelId(const std::string& uniqueId);
    int TransferringIdCount() const;
    int TransferCompletedIdCount() const;
    int TransferCancelIdCount() const;
    // A copy of the id at the position; empty text when out of range. Nothing is removed.
    std::string PopTransferringId(int position) const;
    std::string PopTransferCompletedId(int position) const;
    std::string PopTransferCancelId(int position) const;

    // Measures the average speed since the start (excluded bytes left out), records one
    // sample of the last interval and starts a new interval. transferred is the current
    // transferred byte count, limitRate the job's rate limit (0: none); modify pulls the
    // result into the band below target (see GetModifyTransferSpeed).
    uint64_t GetTransferSpeed(uint64_t transferred, uint64_t limitRate, bool modify, uint64_t target);
    // Mean of the faster half of the samples (the middle one included); 0 without samples.
    uint64_t GetTransferSpeed() const;
    // With target 0: speed. Otherwise a speed kept between 90 % and 95 % of the target.
    uint64_t GetModifyTransferSpeed(uint64_t transferred, uint64_t speed, uint64_t target) const;

    // Copy of the recorded samples, oldest first.
    std::vector<uint64_t> GetTransferSpeedSamples() const;

private:
    boost::posix_time::ptime Now() const;

    typedef boost::shared_mutex Lock;
    mutable Lock m_completedIdsMutex;
    mutable Lock m_cancelIdsMutex;
    mutable Lock m_transferringIdsMutex;
    mutable std::mutex m_speedMutex;

    std::vector<std::string> m_completedIds;
    std::atomic<int> m_completedCount;  // m_completedIds.size(), set under its lock
    std::vector<std::string> m_cancelIds;
    std::vector<std::string> m_transferringIds;
    std::atomic<uint64_t> m_transferredBytes;
    std::atomic<uint64_t> m_totalBytes;
    std::atomic<uint64_t> m_excludedBytes;
    // Guarded by m_speedMutex.
    boost::posix_time::ptime m_startTime;
    boost::posix_time::time_duration m_elapsed;
    uint64_t m_lastTransferredBytes;
    std::vector<uint64_t> m_samples;
    boost::shared_ptr<CFileInfoList> m_fileList;
    Clock m_clock;
};

typedef boost::shared_ptr<CTransferStatus> CTransferStatusPtr;
