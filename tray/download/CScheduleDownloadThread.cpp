#include "tray/download/CScheduleDownloadThread.h"

#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"

CScheduleDownloadThread::CScheduleDownloadThread(const boost::shared_ptr<CScheduleDownloadTransferInfo>& record,
                                                 const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CDownloadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CScheduleDownloadTransferInfo> CScheduleDownloadThread::Record() const
{
    return boost::static_pointer_cast<CScheduleDownloadTransferInfo>(m_record);
}

std::string CScheduleDownloadThread::ScheduleId() const { return WideToUtf8(Record()->GetScheduleId()); }

void CScheduleDownloadThread::BeforeUserPart()
{
    m_settings->PushMFTExtraData(L"ScheduleId", Record()->GetScheduleId());
}

bool CScheduleDownloadThread::RecieveDownloadFileInfo()
{
    const boost::shared_ptr<CScheduleDownloadTransferInfo> record = Record();
    CTrayJobClient client(*m_settings, record->GetTransferServer(), false);
    const WDocument& paths = record->GetServerPath();
    if (paths.IsArray() && !paths.Empty())
        client.SetPostData(L"_path", JsonValueToWideString(paths[0], L""));
    CResponseData answer("UTF-8", false);
    answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);  // a file list
    if (!client.PerformInto(answer))
        return false;
    WDocument parsed;
    const std::wstring body = answer.GetResponseData();
    ParseWideJson(parsed, body);
    if (parsed.HasParseError())
        return false;
    record->SetFiles(parsed);
    return true;
}

bool CScheduleDownloadThread::MakeFileList()
{
    if (!m_fileList) {
        m_fileList.reset(new CFileInfoList());
        std::weak_ptr<CDownloadThread> weak = shared_from_this();
        m_fileList->SetExcludeFileCallback([weak](const std::wstring& url, const std::wstring& path,
                                                  const std::wstring& name, const std::wstring& folder, uint64_t size,
                                                  std::wstring& message) {
            std::shared_ptr<CDownloadThread> self = weak.lock();
            return self && self->ExcludeFile(url, path, name, folder, size, message);
        });
        m_fileList->SetLoadFromFileCallback([weak](boost::shared_ptr<CFileInfo> file) {
            std::shared_ptr<CDownloadThread> self = weak.lock();
            return self && self->LoadFromFileInfo(file);
        });
    }
    const boost::shared_ptr<CScheduleDownloadTransferInfo> record = Record();
    const int mode = record->GetIsCrypt() ? 1 : 0;
    const std::wstring via = record->GetViaUrl();
    const std::wstring folder = DownloadFolderWithDataFolder();
    if (!record->GetFiles().IsArray())
        RecieveDownloadFileInfo();
    const WDocument& files = record->GetFiles();
    if (!files.IsArray())
        return false;
    FileElementRules rules;
    rules.rowAndControl = false;
    for (auto it = files.Begin(); it != files.End(); ++it) {
        if (IsTerminate())
            break;
        AddFileElement(*it, mode, via, folder, rules);
    }
    return true;
}

bool CScheduleDownloadThread::ExcludeFile(const std::wstring& url, const std::wstring& fullPath,
                                          const std::wstring& fileName, const std::wstring&, uint64_t size,
                                          std::wstring& message)
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->ExcludeFile(m_record, Record()->GetScheduleId(), url, fullPath, fileName, size, message);
}

void CScheduleDownloadThread::InsertTransferCompletedFileDBCallback(FileInfoPtr base)
{
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(base);
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    // A file the rules skipped was not fetched: no row.
    if (!file || !manager || !file->IsTransferCompleted() || file->IsTransferPass())
        return;
    // The row is keyed on the path the file had when it entered the list (its own name),
    // which is the path the skip test of the next run looks up.
    boost::shared_ptr<CDownloadFileInfo> row(new CDownloadFileInfo());
    row->SetURL(file->GetUrlToString());
    row->SetFilePath(file->GetOriginalFilePath());
    row->SetFileName(file->GetFileName());
    row->SetFileSize(file->GetFileSize());
    row->SetIntegrity(file->GetIntegrity());
    manager->InsertTransferCompletedFileDB(Record()->GetScheduleId(), row);
}

void CScheduleDownloadThread::FileTransferCompleted(FileInfoPtr file)
{
    InsertTransferCompletedFileDBCallback(file);
    CDownloadThread::FileTransferCompleted(file);
}

void CScheduleDownloadThread::TransferError(FileListPtr)
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), ScheduleId(), L"");
}

void CScheduleDownloadThread::ReportSetupFailure()
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), ScheduleId(), L"");
}

std::wstring CScheduleDownloadThread::MakeTransferResultQuery(const std::wstring& kind, FileListPtr list,
                                                              bool withFiles)
{
    const std::wstring schedule = Record()->GetScheduleId();
    return ComposeResult(m_record->GetCallbackRequestBody(), kind, &schedule, TransferId(), list, withFiles,
                         RefusedFiles());
}
