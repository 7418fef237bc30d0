#include "agent/command/CCorvScheduleModule.h"

#include "agent/command/CommandSchedules.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CorvJson.h"

using corvjson::Member;
using corvjson::Text;

namespace {

// Parses param; false when it is not JSON. mismatch: its "action" is not word.
bool ReadParam(const std::wstring& param, const wchar_t* word, WDocument& document, bool& mismatch)
{
    ParseWideJson(document, param);
    if (document.HasParseError())
        return false;
    mismatch = Text(document, L"action") != word;
    return true;
}

}  // namespace

CCorvScheduleModule::CCorvScheduleModule() = default;

CCorvScheduleModule::~CCorvScheduleModule() = default;

bool CCorvScheduleModule::Run()
{
    const std::wstring action = GetValue(L"_action");
    const std::wstring param = GetValue(L"_param");
    bool done = false;
    if (action == L"insert")
        done = Insert(param);
    else if (action == L"remove")
        done = Remove(param);
    else if (action == L"update")
        done = Update(param);
    else if (action == L"sync")
        done = Sync(param);
    if (done)
        m_result = "true";
    return done;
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
