#include "agent/trayreports/CCorvResponseModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvUtility.h"

CCorvResponseModule::CCorvResponseModule() {}

CCorvResponseModule::~CCorvResponseModule() {}

namespace {

bool EmptyAnswer(mg_connection* connection)
{
    WriteSuccessAnswerWithoutCors(connection, std::string());
    return true;
}

}  // namespace

const local_actions::ActionTable<CCorvResponseModule>& CCorvResponseModule::Actions()
{
    using M = CCorvResponseModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned tray = local_callers::Tray;
    static const local_actions::ActionTable<M> table = {
        {L"port",
         [](M& m, C c, P) {
             std::shared_ptr<CCorvIotTrayManager> manager = CCorvIotTrayManager::Instance();
             manager->SetCorvIotTrayPort(m.GetValue(L"_port"));
             manager->NotifyRunTrayCondition();
             return EmptyAnswer(c);
         },
         tray},
        {L"fileinfo", [](M& m, C c, P) { return m.DialogAnswer(c, L"_fileinfo"); }, tray},
        {L"dirPath", [](M& m, C c, P) { return m.DialogAnswer(c, L"_dirPath"); }, tray},
        {L"downloadPath", [](M& m, C c, P) { return m.DialogAnswer(c, L"_result"); }, tray},
        {L"selectFolderPath", [](M& m, C c, P) { return m.DialogAnswer(c, L"_selectFolderPath"); }, tray},
        {L"loginId",
         [](M& m, C c, P) {
             CCorvIotTrayManager::Instance()->SetLoginId(m.GetValue(L"_loginId"));
             return EmptyAnswer(c);
         },
         tray},
        {L"exitTray",
         [](M&, C c, P) {
             std::shared_ptr<CCorvIotTrayManager> manager = CCorvIotTrayManager::Instance();
             manager->IsExitTray(true);
             job_calls::TerminateSendJobs();
             std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
             config->SetVekUrl(std::wstring());
             config->SetDailyBackupUrl(std::wstring());
             config->SetMessageUrl(std::wstring());
             config->SetServiceName(std::wstring());
             manager->SetLoginId(std::wstring());
             // Announced receives end with the tray, so "canLogout" is not held at error 2.
             manager->ClearSendTransferStartId();
             manager->IsExitTray(false);
             return EmptyAnswer(c);
         },
         tray},
        {L"resultResumeDialog",
         [](M& m, C c, P p) {
             job_calls::SetAskResumeResult(WideToUtf8(m.GetValue(L"_transferId")), p);
             return EmptyAnswer(c);
         },
         tray},
    };
    return table;
}

bool CCorvResponseModule::Run(const local_actions::ActionCall& call)
{
    // Any other word does nothing and gets the same empty answer.
    return Actions().Dispatch(
        *this, call, [](CCorvResponseModule&, mg_connection* c, const std::wstring&) { return EmptyAnswer(c); });
}

bool CCorvResponseModule::DialogAnswer(mg_connection* connection, const wchar_t* answerField)
{
    CCorvIotTrayManager::Instance()->ResponseCommand(GetValue(L"_id"), WideToUtf8(GetValue(answerField)));
    return EmptyAnswer(connection);
}
