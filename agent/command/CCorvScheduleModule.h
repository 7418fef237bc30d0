// "/schedule": a management page adds, removes, replaces and bulk-adds schedules
// (loopback peers only). Run leaves "true" as the answer text on success; the router
// writes the 200 answer with it, or the failure answer.
#pragma once

#include <string>

#include "common/core/CCorvParser.h"

class CCorvScheduleModule : public CCorvParser {
public:
    CCorvScheduleModule();
    ~CCorvScheduleModule() override;

    bool Run();
    bool Insert(const std::wstring& param);
    bool Remove(const std::wstring& param);
    bool Update(const std::wstring& param);
    bool Sync(const std::wstring& param);
};
