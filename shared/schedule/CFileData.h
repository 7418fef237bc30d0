// One row of "file_table": a file that a schedule has transferred.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CFileData {
public:
    CFileData();
    ~CFileData();

    int GetIdx() const { return m_idx; }
    void SetIdx(int idx) { m_idx = idx; }
    uint64_t GetFileSize() const { return m_fileSize; }
    void SetFileSize(uint64_t size) { m_fileSize = size; }

    // UTF-8 in, wide out.
    void SetFilePath(const std::string& path);
    void SetFileName(const std::string& name);
    void SetIntegrity(const std::string& integrity);
    std::wstring GetFilePath() const { return m_filePath; }
    std::wstring GetFileName() const { return m_fileName; }
    std::wstring GetIntegrity() const { return m_integrity; }

    // The row's key columns; filled by SetValue when a read includes them.
    void SetScheduleId(const std::string& id);
    void SetTransferServer(const std::string& server);
    std::wstring GetScheduleId() const { return m_scheduleId; }
    std::wstring GetTransferServer() const { return m_transferServer; }

    // Stores one result column (exact column names). A number that does not
    // convert leaves its member unchanged; unknown columns are ignored.
    void SetValue(const char* column, const char* value);

private:
    int32_t m_idx;
    std::wstring m_filePath;
    std::wstring m_fileName;
    std::wstring m_integrity;
    uint64_t m_fileSize;
    std::wstring m_scheduleId;
    std::wstring m_transferServer;
};

// Sent-file rows held in memory, e.g. to carry them across a rebuild of the
// table: read all rows, keep those of the schedules that remain, write them back.
class CFileDataList {
public:
    void PushBack(const CFileData& data) { m_items.push_back(data); }
    // Drops the rows whose schedule id is not in scheduleIds.
    void RetainSchedules(const std::set<std::wstring>& scheduleIds);
    // Rows of one schedule, in list order.
    std::vector<CFileData> GetFileDataOf(const std::wstring& scheduleId) const;
    const std::vector<CFileData>& GetItems() const { return m_items; }
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear() { m_items.clear(); }

private:
    std::vector<CFileData> m_items;
};
