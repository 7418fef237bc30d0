#include "agent/command/CCorvScheduleModule.h"

#include "agent/command/CommandSchedules.h"
#include "agent/core/CIotConfig.h"
#include "common/core/ActionParam.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvJson.h"

using corvjson::Member;
using corvjson::Text;
using local_actions::ReadParam;

CCorvScheduleModule::CCorvScheduleModule() = default;

CCorvScheduleModule::~CCorvScheduleModule() = default;

const local_actions::ActionTable<CCorvScheduleModule>& CCorvScheduleModule::Actions()
{
    using M = CCorvScheduleModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned management = local_callers::ManagementPage;
    static const local_actions::ActionTable<M> table = {
        {L"insert", [](M& m, C, P p) { return m.Insert(p) && m.Done(); }, management},
        {L"remove", [](M& m, C, P p) { return m.Remove(p) && m.Done(); }, management},
        {L"update", [](M& m, C, P p) { return m.Update(p) && m.Done(); }, management},
        {L"sync", [](M& m, C, P p) { return m.Sync(p) && m.Done(); }, management},
    };
    return table;
}

bool CCorvScheduleModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

bool CCorvScheduleModule::Done()
{
    m_result = "true";
    return true;
}

bool CCorvScheduleModule::Insert(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"insert", document, mismatch))
        return false;
    return mismatch || command_schedules::Insert(document);
}

bool CCorvScheduleModule::Remove(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"remove", document, mismatch))
        return false;
    return mismatch || command_schedules::Remove(Text(document, L"uid"));
}

bool CCorvScheduleModule::Update(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"update", document, mismatch))
        return false;
    return mismatch || command_schedules::Update(document);
}

bool CCorvScheduleModule::Sync(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"sync", document, mismatch))
        return false;
    return mismatch ||
           command_schedules::Sync(Member(document, L"scheduleInfo"), CIotConfig::Instance()->GetSqliteDbPath());
}
