// Fields and loading that the scheduled upload and download kinds share: the schedule id
// and the files, on top of the upload (CTransferInfo) or download (CTransferDownloadInfo)
// request.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

class CScheduleBaseInfo;

template <class TBase>
class CScheduleRequest : public TBase {
public:
    CScheduleRequest();
    explicit CScheduleRequest(const std::string& transferId);
    CScheduleRequest(const std::wstring& scheduleId, const std::string& transferId);
    ~CScheduleRequest() override;

    // The base's columns, then the schedule id and the files.
    void SetValue(const char* column, const char* value) override;

    std::wstring GetScheduleId() const { return m_scheduleId; }
    void SetScheduleId(const std::wstring& value) { m_scheduleId = value; }
    WDocument& GetFiles() { return m_files; }
    const WDocument& GetFiles() const { return m_files; }
    void SetFiles(const std::wstring& text);
    void SetFiles(const WValue& value);
    // Compact JSON text of the files ("null" when there are none).
    std::wstring GetFilesToString() const;

protected:
    // The settings of the schedule both directions take (not the action, the files or the
    // settings of one direction).
    void LoadScheduleSettings(CScheduleBaseInfo& schedule);

    std::wstring m_scheduleId;
    WDocument m_files;
};
