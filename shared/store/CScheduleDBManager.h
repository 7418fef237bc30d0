// The schedule store: schedule definitions ("schedule") and the files schedules have
// sent ("schedulefile"), both in the folder "scheduleInfo" of a database directory.
// One mutex per connection; no operation takes both except RemoveSchedule (schedule
// mutex first, then the file mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
class CCorvLog;
class CFileData;
class CFileDataList;
class CScheduleBaseInfo;
class CScheduleDailyInfo;
class CScheduleHourInfo;
class CScheduleInfoList;
class CScheduleMinuteInfo;
class CScheduleMonthlyInfo;
class CScheduleWeekDayInfo;

class CScheduleDBManager {
public:
    CScheduleDBManager();
    ~CScheduleDBManager();
    CScheduleDBManager(const CScheduleDBManager&) = delete;
    CScheduleDBManager& operator=(const CScheduleDBManager&) = delete;

    // Opening (once; later calls only create missing tables) and schema.
    bool CreateScheduleTable(std::string databaseDirectory);
    void AddColumnToScheduleTable();
    bool CreateFileTable(std::string databaseDirectory);
    bool DeleteScheduleTable();
    bool DropScheduleTable();
    bool DeleteFileTable();
    bool DropFileTable();

    // Saves the main row and the rule row in one transaction; false when either fails
    // (nothing is then changed).
    bool InsertScheduleInfo(std::shared_ptr<CScheduleBaseInfo> info);
    // Rule rows; called inside InsertScheduleInfo's lock and transaction.
    bool InsertScheduleDailyInfo(std::shared_ptr<CScheduleDailyInfo> info);
    bool InsertScheduleWeekdayInfo(std::shared_ptr<CScheduleWeekDayInfo> info);
    bool InsertScheduleHourInfo(std::shared_ptr<CScheduleHourInfo> info);
    bool InsertScheduleMinuteInfo(std::shared_ptr<CScheduleMinuteInfo> info);
    bool InsertScheduleMonthlyInfo(std::shared_ptr<CScheduleMonthlyInfo> info);

    // Position of "scheduleType" among result column names (null entries skipped); -1 if absent.
    static int GetScheduleTypeIndex(const char* const* columnNames, int count);
    // New record of the kind the type text names (0 to 5); empty for anything else.
    static std::shared_ptr<CScheduleBaseInfo> CreateScheduleBaseInfo(const char* typeText);

    // Rule readers; called by the loaders under the schedule mutex.
    bool SelectScheduleDailyInfo(std::shared_ptr<CScheduleBaseInfo> info);
    bool SelectScheduleWeekdayInfo(std::shared_ptr<CScheduleBaseInfo> info);
    bool SelectScheduleHourInfo(std::shared_ptr<CScheduleBaseInfo> info);
    bool SelectScheduleMinuteInfo(std::shared_ptr<CScheduleBaseInfo> info);
    bool SelectScheduleMonthlyInfo(std::shared_ptr<CScheduleBaseInfo> info);

    std::shared_ptr<CScheduleBaseInfo> GetScheduleInfo(std::wstring scheduleId);
    std::shared_ptr<CScheduleInfoList> GetScheduleInfoList();  // never empty
    std::vector<std::shared_ptr<CScheduleBaseInfo>> GetScheduleInfo();
    bool UpdateLastTransferTime(std::shared_ptr<CScheduleBaseInfo> info);
    // Deletes the schedule's main, rule and sent-file rows, all or nothing.
    bool RemoveSchedule(std::wstring scheduleId);

    // Sent-file rows keyed by (schedule id, file path, transfer server).
    bool InsertFileData(std::wstring scheduleId, std::wstring transferServer, std::wstring filePath,
                        std::wstring fileName, uint64_t fileSize, std::wstring integrity);
    bool SelectFileData(std::wstring scheduleId, std::wstring transferServer, std::wstring filePath,
                        CFileData& fileData);

    // Carrying sent-file rows across a replacement of the schedule list.
    // Every row with its key columns, in "idx" order; empty when the file is not open.
    std::shared_ptr<CFileDataList> GetFileDataList();
    // Writes the rows (as InsertFileData does) in one transaction; false leaves the table as it was.
    bool InsertFileDataList(const CFileDataList& list);
    // Deletes, in one transaction, the rows of every schedule not in scheduleIds.
    bool RetainFileData(const std::set<std::wstring>& scheduleIds);

private:
    bool OpenDatabase(sqlite3*& db, const std::string& databaseDirectory, const char* fileName);
    std::vector<std::shared_ptr<CScheduleBaseInfo>> LoadSchedules(const std::wstring* scheduleId);
    bool WriteFileData(const std::string& scheduleId, const std::string& transferServer, const std::string& filePath,
                       const std::string& fileName, uint64_t fileSize, const std::string& integrity);

    std::shared_ptr<CCorvLog> m_log;
    sqlite3* m_scheduleDB;
    sqlite3* m_fileDataDB;
    std::mutex m_scheduleDBMutex;
    std::mutex m_fileDataDBMutex;
};
