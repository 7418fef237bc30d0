// Folder monitoring: no timed run; m_monitoringPath is the watched folder.
// JSON: taken from "send-addr" (a string, or the first usable array element);
// row: column "monitoringPath", else derived from the "filePath" column.
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleRealTimeInfo : public CScheduleBaseInfo {
public:
    CScheduleRealTimeInfo();

    void CalculateNextTransferTime() override;  // leaves the next run unset
    bool LoadFromJson(WValue& object) override;

    // The monitored folder (hides the base's paths JSON accessor).
    std::wstring GetFilePath() const { return m_monitoringPath; }
    void SetFilePath(std::wstring path) { m_monitoringPath = std::move(path); }

    // The folder named by a paths JSON value; empty when it names none.
    static std::wstring MonitoringPathFromJson(const WValue& paths);

private:
    std::wstring m_monitoringPath;
};
