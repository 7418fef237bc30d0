#include "agent/web/CCorvWebpageModule.h"

#include <cstddef>

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/CCorvIotTrayManager.h"
#include "agent/web/WebJobs.h"
#include "agent/web/WebJson.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"

using namespace corvjson;
using namespace webjson;

CCorvWebpageModule::CCorvWebpageModule() {}

CCorvWebpageModule::~CCorvWebpageModule() {}

std::string CCorvWebpageModule::GetJsonResult(bool value, int error) { return Result(value, error); }

std::string CCorvWebpageModule::GetJsonResult(bool value, const std::wstring& key, const std::wstring& text)
{
    return Result(value, key, text);
}

void CCorvWebpageModule::RunTray() { CCorvIotTrayManager::Instance()->RunCorvanest(); }

bool CCorvWebpageModule::Run(mg_connection* connection)
{
    const std::wstring param = GetValue(L"_param");
    const std::wstring action = GetValue(L"_action");
    int error = 0;
    std::string& answer = m_result;

    if (action == L"upload") {
        answer = Upload(param, error) ? Result(true, 0) : Result(false, error);
    } else if (action == L"download") {
        answer = Download(param, error) ? Result(true, 0) : Result(false, error);
    } else if (action == L"immediateOpen") {
        answer = Result(ImmediateOpen(param), 0);
    } else if (action == L"uploadState") {
        return UploadState(connection, param);
    } else if (action == L"downloadState") {
        return DownloadState(connection, param);
    } else if (action == L"uploadPause") {
        return UploadPause(connection, param);
    } else if (action == L"downloadPause") {
        return DownloadPause(connection, param);
    } else if (action == L"uploadCancel") {
        return UploadCancel(connection, param);
    } else if (action == L"downloadCancel") {
        return DownloadCancel(connection, param);
    } else if (action == L"openFileDialog") {
        RunTray();
        return OpenFileDialog(connection, param);
    } else if (action == L"directoryDialog") {
        RunTray();
        return DirectroyDialog(connection, param);
    } else if (action == L"downloadPathDialog") {
        RunTray();
        return DownloadPathDialog(connection, param);
    } else if (action == L"addLocalFiles") {
        RunTray();
        return AddLocalFiles(connection, param);
    } else if (action == L"showDropZone") {
        RunTray();
        return ShowDropZone(connection, param);
    } else if (action == L"hideDropZone") {
        RunTray();
        if (!HideDropZone(param))
            return false;
        answer = Result(true, 0);
    } else if (action == L"existDropZone") {
        RunTray();
        answer = Result(ExistDropZone(param), 0);
    } else if (action == L"getDownloadPath") {
        RunTray();
        std::wstring path;
        answer = GetDownloadPath(param, path) ? Result(true, L"path", path) : Result(false, 0);
    } else if (action == L"getResumeListInfo") {
        bool answerPending = true;
        if (GetResumeListInfo(connection, param, answerPending) || !answerPending)
            return true;
        answer = Result(false, 0);
    } else if (action == L"removeResumeListInfo") {
        answer = Result(RemoveResumeListInfo(param), 0);
    } else if (action == L"openFolder") {
        answer = OpenFolder(param) ? "true" : "false";
    } else if (action == L"execute" && IsLoopbackPeer(connection)) {
        RunTray();
        answer = Execute(param) ? "true" : "false";
    } else if (action == L"version") {
        answer = ValueText(CORVIOT_VERSION);
    } else if (action == L"trayVersion") {
        std::wstring reason;
        answer = ValueText(CCorvIotTrayManager::Instance()->SendGetVersion(reason));
    } else {
        return false;
    }
    WriteSuccessAnswer(connection, answer);
    return true;
}

// ---- Transfer actions ------------------------------------------------------------------

bool CCorvWebpageModule::Upload(std::wstring param, int& error)
{
    WDocument document;
    if (!ParseParam(document, param)) {
        error = 2;
        return false;
    }
    if (!IsAction(document, L"upload"))
        return true;
    boost::shared_ptr<CWebpageTransferInfo> record(new CWebpageTransferInfo(Utf8(document, L"transferID")));
    record->SetRequestParams(param);
    if (!record->LoadFromParams()) {
        error = 3;
        return false;
    }
    webjobs::PushStartWebpageUpload(record);
    return true;
}

bool CCorvWebpageModule::Download(std::wstring param, int& error)
{
    WDocument document;
    if (!ParseParam(document, param)) {
        error = 2;
        return false;
    }
    if (!IsAction(document, L"download"))
        return true;
    if (Text(document, L"downloadPath").empty()) {
        error = 2;
        return false;
    }
    boost::shared_ptr<CWebpageDownloadTransferInfo> record(
        new CWebpageDownloadTransferInfo(Utf8(document, L"transferID")));
    record->SetRequestParams(param);
    if (!record->LoadFromParams()) {
        error = 3;
        return false;
    }
    webjobs::PushStartWebpageDownload(record);
    return true;
}

bool CCorvWebpageModule::ImmediateOpen(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"immediateOpen"))
        return false;
    const std::wstring tempFolder = CCorvIotTrayManager::Instance()->SendGetTempDirectoryPath();
    if (tempFolder.empty() || !document.IsObject())
        return false;
    // The agent's folder replaces any "downloadPath" of the page.
    SetMember(document, L"downloadPath", AppendPath(tempFolder, CreateUUIDWideString()));
    param = JsonToWideString(document);
    boost::shared_ptr<CWebpageDownloadTransferInfo> record(
        new CWebpageDownloadTransferInfo(Utf8(document, L"transferID")));
    record->SetRequestParams(param);
    record->SetIsExecute(true);
    if (!record->LoadFromParams())
        return false;
    record->SetIsExecute(true);
    webjobs::PushStartWebpageDownload(record);
    return true;
}

bool CCorvWebpageModule::State(mg_connection* connection, const std::wstring& param, bool upload)
{
    // The page polls often: its short _param is read into a block on the stack (the pool's
    // own first block is 64 KiB of heap).
    alignas(std::max_align_t) char block[2048];
    WAllocator allocator(block, sizeof(block));
    WDocument document(&allocator);
    if (!ParseParam(document, param) || !IsAction(document, upload ? L"uploadState" : L"downloadState"))
        return false;
    const std::string transferId = Utf8(document, L"transferID");
    std::string state;
    const bool known = upload ? webjobs::GetWebpageUploadTransferState(transferId, state)
                              : webjobs::GetWebpageDownloadTransferState(transferId, state);
    if (!known)
        return false;
    WriteSuccessAnswer(connection, state.empty() ? Result(true, L"transferState", L"Ready") : state);
    return true;
}

bool CCorvWebpageModule::UploadState(mg_connection* connection, std::wstring param)
{
    return State(connection, param, true);
}

bool CCorvWebpageModule::DownloadState(mg_connection* connection, std::wstring param)
{
    return State(connection, param, false);
}

bool CCorvWebpageModule::PauseOrCancel(mg_connection* connection, const std::wstring& param, bool upload, bool cancel)
{
    static const wchar_t* const words[2][2] = {{L"downloadPause", L"downloadCancel"}, {L"uploadPause", L"uploadCancel"}};
    WDocument document;
    // Another inner action is refused (an answer, never silence).
    if (!ParseParam(document, param) || !IsAction(document, words[upload ? 1 : 0][cancel ? 1 : 0]))
        return false;
    const std::string transferId = Utf8(document, L"transferID");
    const bool present = upload ? webjobs::HasWebpageUploadTransferID(transferId)
                                : webjobs::HasWebpageDownloadTransferID(transferId);
    if (present) {
        if (upload) {
            boost::shared_ptr<CWebpageTransferInfo> record(new CWebpageTransferInfo(transferId));
            if (cancel) {
                record->SetControlID(Text(document, L"controlID"));
                webjobs::PushTerminateWebpageUpload(record);
            } else {
                webjobs::PushPauseWebpageUpload(record);
            }
        } else {
            boost::shared_ptr<CWebpageDownloadTransferInfo> record(new CWebpageDownloadTransferInfo(transferId));
            if (cancel) {
                record->SetControlID(Text(document, L"controlID"));
                webjobs::PushTerminateWebpageDownload(record);
            } else {
                webjobs::PushPauseWebpageDownload(record);
            }
        }
    }
    WriteSuccessAnswer(connection, Result(true, L"hasTransferID", present ? L"true" : L"false"));
    return true;
}

bool CCorvWebpageModule::UploadPause(mg_connection* connection, std::wstring param)
{
    return PauseOrCancel(connection, param, true, false);
}

bool CCorvWebpageModule::DownloadPause(mg_connection* connection, std::wstring param)
{
    return PauseOrCancel(connection, param, false, false);
}

bool CCorvWebpageModule::UploadCancel(mg_connection* connection, std::wstring param)
{
    return PauseOrCancel(connection, param, true, true);
}

bool CCorvWebpageModule::DownloadCancel(mg_connection* connection, std::wstring param)
{
    return PauseOrCancel(connection, param, false, true);
}
