// "/schedule": a management page adds, removes, replaces and bulk-adds schedules
// (loopback peers only). Run leaves "true" as the answer text on success; the router
// writes the 200 answer with it, or the failure answer.
#pragma once

#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvScheduleModule : public CCorvParser {
public:
    CCorvScheduleModule();
    ~CCorvScheduleModule() override;

    // Every action: the management page.
    static const local_actions::ActionTable<CCorvScheduleModule>& Actions();
    bool Run(const local_actions::ActionCall& call);
    bool Insert(const std::wstring& param);
    bool Remove(const std::wstring& param);
    bool Update(const std::wstring& param);
    bool Sync(const std::wstring& param);

private:
    // Leaves "true" as the answer text; true.
    bool Done();
};
