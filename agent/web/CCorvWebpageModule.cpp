#include "agent/web/CCorvWebpageModule.h"

#include <cstddef>
#include <string>
#include <utility>

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/WebJson.h"
#include "common/core/ActionTable.h"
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

const local_actions::ActionTable<CCorvWebpageModule>& CCorvWebpageModule::Actions()
{
    using M = CCorvWebpageModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned page = local_callers::ListedPage;
    static const local_actions::ActionTable<M> table = {
        {L"upload",
         [](M& m, C c, P p) {
             M::eError error = M::ERROR_NONE;
             return Answered(c, m.Upload(p, error) ? Result(true, M::ERROR_NONE) : Result(false, error));
         },
         page},
        {L"download",
         [](M& m, C c, P p) {
             M::eError error = M::ERROR_NONE;
             return Answered(c, m.Download(p, error) ? Result(true, M::ERROR_NONE) : Result(false, error));
         },
         page},
        {L"immediateOpen", [](M& m, C c, P p) { return Answered(c, Result(m.ImmediateOpen(p), 0)); }, page},
        {L"uploadState", [](M& m, C c, P p) { return m.UploadState(c, p); }, page},
        {L"downloadState", [](M& m, C c, P p) { return m.DownloadState(c, p); }, page},
        {L"uploadPause", [](M& m, C c, P p) { return m.UploadPause(c, p); }, page},
        {L"downloadPause", [](M& m, C c, P p) { return m.DownloadPause(c, p); }, page},
        {L"uploadCancel", [](M& m, C c, P p) { return m.UploadCancel(c, p); }, page},
        {L"downloadCancel", [](M& m, C c, P p) { return m.DownloadCancel(c, p); }, page},
        {L"openFileDialog", [](M& m, C c, P p) { return RunTray(), m.OpenFileDialog(c, p); }, page},
        {L"directoryDialog", [](M& m, C c, P p) { return RunTray(), m.DirectroyDialog(c, p); }, page},
        {L"downloadPathDialog", [](M& m, C c, P p) { return RunTray(), m.DownloadPathDialog(c, p); }, page},
        {L"addLocalFiles", [](M& m, C c, P p) { return RunTray(), m.AddLocalFiles(c, p); }, page},
        {L"showDropZone", [](M& m, C c, P p) { return RunTray(), m.ShowDropZone(c, p); }, page},
        {L"hideDropZone",
         [](M& m, C c, P p) {
             RunTray();
             return m.HideDropZone(p) && Answered(c, Result(true, 0));
         },
         page},
        {L"existDropZone", [](M& m, C c, P p) { return RunTray(), Answered(c, Result(m.ExistDropZone(p), 0)); }, page},
        {L"getDownloadPath",
         [](M& m, C c, P p) {
             RunTray();
             std::wstring path;
             return Answered(c, m.GetDownloadPath(p, path) ? Result(true, L"path", path) : Result(false, 0));
         },
         page},
        {L"getResumeListInfo",
         [](M& m, C c, P p) {
             bool answerPending = true;
             if (m.GetResumeListInfo(c, p, answerPending) || !answerPending)
                 return true;
             return Answered(c, Result(false, 0));
         },
         page},
        {L"removeResumeListInfo", [](M& m, C c, P p) { return Answered(c, Result(m.RemoveResumeListInfo(p), 0)); },
         page},
        {L"openFolder", [](M& m, C c, P p) { return Answered(c, m.OpenFolder(p) ? "true" : "false"); }, page},
        {L"execute",
         [](M& m, C c, P p) {
             RunTray();
             return Answered(c, m.Execute(p) ? "true" : "false");
         },
         page},
        {L"version", [](M&, C c, P) { return Answered(c, ValueText(CORVIOT_VERSION)); }, page},
        {L"trayVersion",
         [](M&, C c, P) {
             std::wstring reason;
             return Answered(c, ValueText(CCorvIotTrayManager::Instance()->SendGetVersion(reason)));
         },
         page},
    };
    return table;
}

bool CCorvWebpageModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

// ---- Transfer actions ------------------------------------------------------------------

bool CCorvWebpageModule::Upload(std::wstring param, eError& error)
{
    std::string transferId;
    {
        // Only the checks read this parse: it goes before the record parses the text again.
        WDocument document;
        if (!ParseParam(document, param)) {
            error = ERROR_PARAM;
            return false;
        }
        if (!IsAction(document, L"upload"))
            return true;
        transferId = Utf8(document, L"transferID");
    }
    boost::shared_ptr<CWebpageTransferInfo> record(new CWebpageTransferInfo(transferId));
    record->SetRequestParams(std::move(param));
    if (!record->LoadFromParams()) {
        error = ERROR_RECORD;
        return false;
    }
    job_calls::PushStartWebpageUpload(record);
    return true;
}

bool CCorvWebpageModule::Download(std::wstring param, eError& error)
{
    std::string transferId;
    {
        // Only the checks read this parse: it goes before the record parses the text again.
        WDocument document;
        if (!ParseParam(document, param)) {
            error = ERROR_PARAM;
            return false;
        }
        if (!IsAction(document, L"download"))
            return true;
        if (Text(document, L"downloadPath").empty()) {
            error = ERROR_PARAM;
            return false;
        }
        transferId = Utf8(document, L"transferID");
    }
    boost::shared_ptr<CWebpageDownloadTransferInfo> record(new CWebpageDownloadTransferInfo(transferId));
    record->SetRequestParams(std::move(param));
    if (!record->LoadFromParams()) {
        error = ERROR_RECORD;
        return false;
    }
    job_calls::PushStartWebpageDownload(record);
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
    job_calls::PushStartWebpageDownload(record);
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
    const bool known = upload ? job_calls::GetWebpageUploadTransferState(transferId, state)
                              : job_calls::GetWebpageDownloadTransferState(transferId, state);
    if (!known)
        return false;
    // The answer lists every file of an ended job: it is written as it is, not copied.
    if (state.empty())
        state = Result(true, L"transferState", L"Ready");
    WriteSuccessAnswer(connection, state);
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
    static const wchar_t* const words[2][2] = {{L"downloadPause", L"downloadCancel"},
                                               {L"uploadPause", L"uploadCancel"}};
    WDocument document;
    // Another inner action is refused (an answer, never silence).
    if (!ParseParam(document, param) || !IsAction(document, words[upload ? 1 : 0][cancel ? 1 : 0]))
        return false;
    const std::string transferId = Utf8(document, L"transferID");
    const bool present = upload ? job_calls::HasWebpageUploadTransferID(transferId)
                                : job_calls::HasWebpageDownloadTransferID(transferId);
    if (present) {
        if (upload) {
            boost::shared_ptr<CWebpageTransferInfo> record(new CWebpageTransferInfo(transferId));
            if (cancel) {
                record->SetControlID(Text(document, L"controlID"));
                job_calls::PushTerminateWebpageUpload(record);
            } else {
                job_calls::PushPauseWebpageUpload(record);
            }
        } else {
            boost::shared_ptr<CWebpageDownloadTransferInfo> record(new CWebpageDownloadTransferInfo(transferId));
            if (cancel) {
                record->SetControlID(Text(document, L"controlID"));
                job_calls::PushTerminateWebpageDownload(record);
            } else {
                job_calls::PushPauseWebpageDownload(record);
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
