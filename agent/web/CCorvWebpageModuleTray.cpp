// The /webpage actions that reach the tray's windows, the resume list and the versions.
#include <boost/filesystem.hpp>

#include "agent/core/AgentAnswers.h"
#include "agent/core/CMongooseServerBase.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/CCorvWebpageModule.h"
#include "agent/web/WebJson.h"
#include "agent/web/WebWindows.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"

using namespace corvjson;
using namespace webjson;
using webwindows::ReadWindowRequest;

namespace {

bool ServerStopping()
{
    std::shared_ptr<CMongooseServerBase> server = CMongooseServerBase::GetSlot();
    return server && server->IsStopping();
}

// Whether the stored file is still as the page left it: a folder, or a file of that size.
bool IsUnchanged(const std::wstring& path, uint64_t size)
{
    boost::system::error_code error;
    const boost::filesystem::path file(WideToUtf8(path));
    const boost::filesystem::file_status status = boost::filesystem::status(file, error);
    if (error || !boost::filesystem::exists(status))
        return false;
    if (boost::filesystem::is_directory(status))
        return true;
    const uintmax_t actual = boost::filesystem::file_size(file, error);
    return !error && actual == size;
}

}  // namespace

bool CCorvWebpageModule::OpenFileDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    return ReadWindowRequest(param, L"openFileDialog", document, uuid) &&
           webwindows::OpenFileDialog(connection, document, uuid);
}

bool CCorvWebpageModule::DirectroyDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"directoryDialog", document, uuid))
        return false;
    return CCorvIotTrayManager::Instance()->SendDirDialog(connection, uuid, Text(document, L"resource"),
                                                          std::wstring());
}

bool CCorvWebpageModule::DownloadPathDialog(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"downloadPathDialog", document, uuid))
        return false;
    return CCorvIotTrayManager::Instance()->SendDownloadPathDialog(connection, uuid, Text(document, L"resource"),
                                                                   Text(document, L"defaultPath"));
}

bool CCorvWebpageModule::AddLocalFiles(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"addLocalFiles", document, uuid))
        return false;
    const std::wstring filePath = Text(document, L"filePath");
    if (filePath.empty())
        return false;
    return CCorvIotTrayManager::Instance()->SendAddLocalFiles(connection, uuid, filePath);
}

bool CCorvWebpageModule::ShowDropZone(mg_connection* connection, std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    return ReadWindowRequest(param, L"showDropZone", document, uuid) &&
           webwindows::ShowDropZone(connection, document, uuid, true);
}

bool CCorvWebpageModule::HideDropZone(std::wstring param) { return webwindows::HideDropZone(param); }

bool CCorvWebpageModule::ExistDropZone(std::wstring param)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"existDropZone", document, uuid))
        return false;
    return CCorvIotTrayManager::Instance()->SendExistDropZone(uuid);
}

bool CCorvWebpageModule::GetDownloadPath(std::wstring param, std::wstring& path)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"getDownloadPath"))
        return false;
    path = CCorvIotTrayManager::Instance()->SendGetDownloadPath();
    return !path.empty();
}

bool CCorvWebpageModule::OpenFolder(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"openFolder"))
        return false;
    return CCorvIotTrayManager::Instance()->SendOpenFolder(Text(document, L"folderPath"));
}

bool CCorvWebpageModule::Execute(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"execute"))
        return false;
    return CCorvIotTrayManager::Instance()->SendExecuteFile(Text(document, L"path"));
}

// ---- Resume list ------------------------------------------------------------------------

bool CCorvWebpageModule::BuildResumeParam(const std::string& transferId, const std::wstring& files, bool isUpload,
                                          std::wstring& param)
{
    WDocument result(rapidjson::kObjectType);
    WAllocator& allocator = result.GetAllocator();
    const std::wstring id = Utf8ToWide(transferId);
    result.AddMember(L"transferId", WValue(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator),
                     allocator);
    if (!isUpload) {
        result.AddMember(L"files", WValue(files.c_str(), static_cast<rapidjson::SizeType>(files.size()), allocator),
                         allocator);
    } else {
        WDocument stored;
        bool changed = false;
        if (ParseParam(stored, files) && stored.IsArray()) {
            for (WValue& element : stored.GetArray()) {
                if (ServerStopping())
                    return false;
                const std::wstring path = Text(element, L"filePath");
                const uint64_t size = corvjson::UInt64(element, L"fileSize");
                const bool removed = !IsUnchanged(path, size);
                changed = changed || removed;
                if (element.IsObject()) {
                    element.RemoveMember(L"isRemove");
                    element.AddMember(L"isRemove", WValue(removed), stored.GetAllocator());
                }
            }
            const std::wstring text = JsonToWideString(stored);
            result.AddMember(L"files", WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                             allocator);
        }
        result.AddMember(L"isChangeFile", WValue(changed), allocator);
    }
    param = JsonToWideString(result);
    return true;
}

bool CCorvWebpageModule::GetResumeListInfo(mg_connection* connection, std::wstring param, bool& answerPending)
{
    WDocument document;
    std::wstring uuid;
    if (!ReadWindowRequest(param, L"getResumeListInfo", document, uuid))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    const bool earlierWorking = tray->IsExistCommand(uuid);
    CHeldRequestPtr held = tray->PushCommand(uuid, connection);
    if (!held)
        return false;
    answerPending = false;
    if (earlierWorking) {
        // The earlier query with this id hands its answer to this request.
        if (!tray->AnswerHeldRequest(held, std::chrono::milliseconds(CCorvIotTrayManager::PICKER_TIMEOUT_MS)))
            WriteSuccessAnswer(connection, Result(false, 0));
        return false;
    }
    std::string transferId;
    std::wstring files;
    std::wstring resume;
    const bool found = CTransferInfoDBManager::Instance()->GetDomainInfo(Text(document, L"domain"), transferId, files,
                                                                         Bool(document, L"isUpload", false)) &&
                       !transferId.empty() && !files.empty();
    const bool built = found && BuildResumeParam(transferId, files, Bool(document, L"isUpload", false), resume);
    // The answer goes to whichever request holds the id now: this one, or a newer query.
    tray->ResponseCommand(uuid, built ? Result(true, L"param", resume) : Result(false, 0));
    if (!tray->AnswerHeldRequest(held, std::chrono::milliseconds(0)))
        WriteSuccessAnswer(connection, Result(false, 0));
    return built;
}

bool CCorvWebpageModule::RemoveResumeListInfo(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"removeResumeListInfo"))
        return false;
    return CTransferInfoDBManager::Instance()->RemoveDomainInfo(Text(document, L"domain"),
                                                                Bool(document, L"isUpload", false));
}
