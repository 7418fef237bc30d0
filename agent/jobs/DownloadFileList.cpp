// The download job base's file list: records from the request's `files`, the dated target
// folder, the size probe and the resume of a retried transfer's stored files.
#include "agent/jobs/CActivateDownloadTransferThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "agent/jobs/JobClock.h"
#include "agent/jobs/JobFileList.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

bool CActivateDownloadTransferThread::IsValidFileName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

bool CActivateDownloadTransferThread::IsValidSubFolder(const std::wstring& folder)
{
    if (folder.empty())
        return true;
    if (folder.front() == L'/' || folder.find(L'\0') != std::wstring::npos)
        return false;
    for (const std::wstring& segment : Split(folder, L"/"))
        if (segment == L"..")
            return false;
    return true;
}

bool CActivateDownloadTransferThread::MakeTargetFolder(std::wstring& targetFolder)
{
    const std::wstring rootPath = m_transferInfo->GetRootPath();
    std::wstring subDir = m_transferInfo->GetDataSubDir();
    if (subDir.empty()) {
        const boost::gregorian::date today = job_clock::Now().date();
        wchar_t text[64];
        swprintf(text, 64, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                 static_cast<int>(today.day()));
        const std::wstring mode = m_transferInfo->GetTargetSubMode();
        if (mode == L"datefolder")
            subDir = text;
        else if (mode == L"date")
            subDir = std::wstring(text) + m_transferInfo->GetInputDir();
    }
    if (!IsValidSubFolder(subDir)) {
        CCorvLog().Write(LOG_LEVEL_ERROR,
                         L"Download " + Utf8ToWide(GetTransferId()) + L"\tbad target sub-folder\t" + subDir + L"\r\n",
                         LOG_LAYOUT_TIME);
        return false;
    }
    if (!subDir.empty()) {
        targetFolder = AppendPath(rootPath, subDir);
        m_transferInfo->SetDataSubDir(subDir);
    } else {
        targetFolder = rootPath;
    }
    return true;
}

bool CActivateDownloadTransferThread::MakeFileList()
{
    if (m_fileList)
        return true;
    const std::wstring viaUrl = m_transferInfo->GetViaUrl();
    m_fileList = job_files::NewFileList(*this);
    const eTransferMode mode = m_transferInfo->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    std::wstring targetFolder;
    if (!MakeTargetFolder(targetFolder))
        return false;
    const WValue& files = m_transferInfo->GetFiles();
    if (!files.IsArray())
        return false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        InsertDownloadElement(*it, mode, viaUrl, targetFolder, false);
    }
    m_fileList->IsFinishAdditionFile(true);
    return true;
}

void CActivateDownloadTransferThread::InsertDownloadElement(const WValue& element, eTransferMode mode,
                                                            const std::wstring& viaUrl,
                                                            const std::wstring& targetFolder, bool execute)
{
    // An element that is not an object adds no record.
    if (!element.IsObject())
        return;
    // A missing member reads as null. (The operator[] of the JSON library would build its
    // null in one static buffer shared by every thread.)
    static const WValue nothing;
    auto member = [&element](const wchar_t* key) -> const WValue& {
        const auto found = element.FindMember(key);
        return found == element.MemberEnd() ? nothing : found->value;
    };
    const std::wstring url = JsonValueToWideString(member(L"downloadUrl"), std::wstring());
    const std::wstring name = JsonValueToWideString(member(L"printFileName"), std::wstring());
    const std::wstring subFolder = JsonValueToWideString(member(L"subFolder"), std::wstring());
    const bool isFolder = JsonValueToBool(member(L"isFolder"), false);
    uint64_t size = 0;
    bool sized = true;
    bool badSize = false;
    if (element.HasMember(L"fileSize"))
        badSize = !JsonValueToSize(member(L"fileSize"), size) && !isFolder;  // a folder has no bytes: size 0
    else
        sized = GetFileSizeFromUrl(url, size) || isFolder;  // a folder has no bytes to fetch
    const std::string rowId = JsonValueToString(member(L"rowID"), std::string());
    const std::string controlId = JsonValueToString(member(L"controlId"), std::string());
    const std::wstring serverHost = JsonValueToWideString(member(L"serverHost"), std::wstring());
    const std::wstring serverId = JsonValueToWideString(member(L"serverID"), std::wstring());
    const std::wstring serverGroupId = JsonValueToWideString(member(L"serverGroupID"), std::wstring());
    const std::wstring latitude = JsonValueToWideString(member(L"serverLatitude"), std::wstring());
    const std::wstring longitude = JsonValueToWideString(member(L"serverLongitude"), std::wstring());
    const WValue& mrtInfo = member(L"mrtInfo");
    // A record that cannot be downloaded (a name breaking the path rule, a size that is not
    // one, or no size from the server) is kept apart and ends as "error"; it never becomes
    // an empty file.
    std::wstring reason;
    if (!IsValidFileName(name))
        reason = L"bad file name";
    else if (!IsValidSubFolder(subFolder))
        reason = L"bad sub-folder";
    else if (badSize)
        reason = L"bad file size";
    else if (!sized)
        reason = L"no file size from the server";
    if (!reason.empty()) {
        boost::shared_ptr<CDownloadFileInfo> file = CFileInfoList::CreateRefusedDownloadFileInfo(
            mode, m_settings->GetCryptKey(), m_settings->GetCryptIV(), url, name, targetFolder, subFolder, isFolder,
            rowId, controlId, reason);
        file->SetFileSize(size);
        {
            std::lock_guard<std::mutex> lock(m_rejectedLock);
            m_rejectedFiles.push_back(file);
        }
        RejectFile(file, reason);
        return;
    }
    m_fileList->InsertDownloadFileInfo(mode, url, viaUrl, name, size, targetFolder, subFolder, isFolder, mrtInfo, rowId,
                                       controlId, m_transferInfo->IsSliceTransfer(), m_settings->GetCryptKey(),
                                       m_settings->GetCryptIV(), execute, serverHost, serverId, serverGroupId, latitude,
                                       longitude);
}

uint64_t CActivateDownloadTransferThread::GetFileSizeFromUrl(const std::wstring& url)
{
    uint64_t size = 0;
    return GetFileSizeFromUrl(url, size) ? size : 0;
}

bool CActivateDownloadTransferThread::GetFileSizeFromUrl(const std::wstring& url, uint64_t& size)
{
    size = 0;
    if (!m_settings || url.empty())
        return false;
    CCorvLog log(m_settings);
    std::unique_ptr<CCorvCURL> client = MakeReportClient(url, true);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    client->SetResponseHeaderPtr(&answer);
    client->SetNotDownloadDataPtr();
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0) {
        log.Write(LOG_LEVEL_DEBUG, CCorvCURL::GetErrorMessage(code) + L"\tGetFileSizeFromUrl Failed\r\n",
                  LOG_LAYOUT_TIME);
        return false;
    }
    log.Write(LOG_LEVEL_DEBUG,
              L"GetFileSizeFromUrl\r\n\r\n" + client->GetRequestMessage() + L"\r\n" + answer.GetResponseMessage() +
                  answer.GetResponseData(),
              LOG_LAYOUT_ALL);
    if (!answer.IsResponseOK())
        return false;
    if (SizeTextToUInt64(WideToUtf8(answer.GetHeader(L"Content-Length")), size))
        return true;
    size = 0;
    return false;
}

void CActivateDownloadTransferThread::StartAfresh(const boost::shared_ptr<CDownloadFileInfo>& file,
                                                  bool clearNewFileName)
{
    const std::wstring oldPartial = file->GetCorvaneFilePath();
    if (clearNewFileName)
        file->SetNewFileName(std::wstring());
    file->SetFirstSchedule(false);
    file->SetCreatedSliceSize(0);
    file->SetTransferBytes(0);
    if (clearNewFileName)
        file->SetCorvaneFileName(std::wstring());
    if (!oldPartial.empty()) {
        boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
        store->RemoveDownloadFileInfo(oldPartial);
        store->RemoveDownloadFileSlice(oldPartial);
    }
}

bool CActivateDownloadTransferThread::LoadFromFileInfo(FileInfoPtr file)
{
    if (m_transferInfo->GetRetryTransferCount() > 0)
        m_transferInfo->IsRetryTransfer(true);
    if (!m_transferInfo->IsRetryTransfer())
        return false;
    return LoadStoredDownload(file);
}

bool CActivateDownloadTransferThread::LoadStoredDownload(const FileInfoPtr& file)
{
    boost::shared_ptr<CDownloadFileInfo> download = boost::dynamic_pointer_cast<CDownloadFileInfo>(file);
    boost::shared_ptr<CTransferInfoDBManager> store = Store();
    if (!download || !store->LoadDownloadFileInfoByTransferId(GetTransferId(), file))
        return false;
    if (!download->IsTransferCompleted()) {
        boost::system::error_code ec;
        const std::string partial = WideToUtf8(download->GetCorvaneFilePath());
        const bool exists = !partial.empty() && boost::filesystem::exists(partial, ec);
        if (ec)
            return false;
        if (!exists) {
            StartAfresh(download, true);
            return false;
        }
    }
    FileInfoPtr record = file;
    return store->LoadDownloadFileSlice(record->GetUniqueId(), record);
}
