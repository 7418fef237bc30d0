// The executor's transfer and schedule commands.
#include "agent/command/CExecuteCommandThread.h"

#include "agent/command/CommandSchedules.h"
#include "agent/command/CommandTransfers.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CorvJson.h"

using corvjson::Member;
using corvjson::Text;
using corvjson::Utf8;

void CExecuteCommandThread::Upload(const std::wstring& paramText, const WValue& param)
{
    SendResult(command_transfers::Upload(paramText, param));
}

void CExecuteCommandThread::UploadCancel(const WValue& param)
{
    command_transfers::CancelUpload(Utf8(param, L"transferID"), true);
    SendResult(true);
}

void CExecuteCommandThread::Download(const std::wstring& paramText, const WValue& param)
{
    SendResult(command_transfers::Download(paramText, param, false));
}

void CExecuteCommandThread::DownloadCancel(const WValue& param)
{
    command_transfers::CancelDownload(Utf8(param, L"transferID"), true);
    SendResult(true);
}

void CExecuteCommandThread::RetryTransfer(const WValue& param)
{
    SendResult(command_transfers::Retry(Utf8(param, L"transferID")));
}

void CExecuteCommandThread::Insert(const WValue& param) { SendResult(command_schedules::Insert(param)); }

void CExecuteCommandThread::Remove(const WValue& param) { SendResult(command_schedules::Remove(Text(param, L"uid"))); }

void CExecuteCommandThread::Update(const WValue& param) { SendResult(command_schedules::Update(param)); }

void CExecuteCommandThread::Sync(const WValue& param)
{
    SendResult(command_schedules::Sync(Member(param, L"scheduleInfo"), CIotConfig::Instance()->GetSqliteDbPath()));
}
