// One request to the slice-scheduler workers, copied by value.
#pragma once

#include <cstdint>
#include <string>

enum eScheduleType : int32_t {
    SCHEDULE_TYPE_TERMINATE = 0,
    SCHEDULE_TYPE_ATTACH_FILE_COMPLETED = 1,
    SCHEDULE_TYPE_CREATE_FILE_SLICE = 2,
    SCHEDULE_TYPE_RECREATE_FILE_SLICE = 3,
    SCHEDULE_TYPE_TRANSFER_SKIP = 4,
};

class CScheduleItem {
public:
    CScheduleItem() : m_type(SCHEDULE_TYPE_CREATE_FILE_SLICE) {}
    explicit CScheduleItem(eScheduleType type) : m_type(type) {}
    CScheduleItem(eScheduleType type, const std::string& uniqueId) : m_type(type), m_uniqueId(uniqueId) {}

    void SetScheduleType(eScheduleType type) { m_type = type; }
    eScheduleType GetScheduleType() const { return m_type; }
    void SetUniqueId(const std::string& uniqueId) { m_uniqueId = uniqueId; }
    std::string GetUniqueId() const { return m_uniqueId; }

private:
    eScheduleType m_type;
    std::string m_uniqueId;
};
