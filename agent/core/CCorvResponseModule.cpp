#include "agent/core/CCorvResponseModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentNeighbours.h"
#include "agent/core/CCorvIotTrayManager.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CorvUtility.h"

CCorvResponseModule::CCorvResponseModule() {}

CCorvResponseModule::~CCorvResponseModule() {}

bool CCorvResponseModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    // Dialog answers: the field that carries the picked value, by action.
    const wchar_t* answerField = nullptr;
    if (action == L"fileinfo")
        answerField = L"_fileinfo";
    else if (action == L"dirPath")
        answerField = L"_dirPath";
    else if (action == L"downloadPath")
        answerField = L"_result";
    else if (action == L"selectFolderPath")
        answerField = L"_selectFolderPath";

    if (action == L"port") {
        tray->SetCorvIotTrayPort(GetValue(L"_port"));
        tray->NotifyRunTrayCondition();
    } else if (answerField != nullptr) {
        tray->ResponseCommand(GetValue(L"_id"), WideToUtf8(GetValue(answerField)));
    } else if (action == L"loginId") {
        tray->SetLoginId(GetValue(L"_loginId"));
    } else if (action == L"exitTray") {
        tray->IsExitTray(true);
        agent_neighbours::TerminateSendJobs();
        std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
        config->SetVekUrl(std::wstring());
        config->SetDailyBackupUrl(std::wstring());
        config->SetMessageUrl(std::wstring());
        config->SetServiceName(std::wstring());
        tray->SetLoginId(std::wstring());
        // Announced receives end with the tray, so "canLogout" is not held at error 2.
        tray->ClearSendTransferStartId();
        tray->IsExitTray(false);
    } else if (action == L"resultResumeDialog") {
        agent_neighbours::SetAskResumeResult(WideToUtf8(GetValue(L"_transferId")), GetValue(L"_param"));
    }
    WriteSuccessAnswerWithoutCors(connection, std::string());
    return true;
}
