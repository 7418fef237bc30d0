#include "tray/upload/CScheduleUploadThread.h"

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/CTransferResultDelivery.h"

CScheduleUploadThread::CScheduleUploadThread(const boost::shared_ptr<CScheduleTransferInfo>& record,
                                             const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CUploadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CScheduleTransferInfo> CScheduleUploadThread::Record() const
{
    return boost::static_pointer_cast<CScheduleTransferInfo>(m_record);
}

void CScheduleUploadThread::BeforeUserPart() { m_settings->PushMFTExtraData(L"ScheduleId", Record()->GetScheduleId()); }

void CScheduleUploadThread::MakeKindValues() { m_settings->PushPostData(L"_scheduleId", Record()->GetScheduleId()); }

bool CScheduleUploadThread::MakeFileList()
{
    if (m_record->GetTransferServer().empty())
        return false;
    CreateListAndQueue();
    return AddPathList(Record()->GetFiles(), false, m_record->IsSliceTransfer());
}

bool CScheduleUploadThread::ExcludeFile(const std::wstring& url, const std::wstring& fullPath,
                                        const std::wstring& fileName, const std::wstring&, uint64_t size,
                                        std::wstring& message)
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->ExcludeFile(m_record, Record()->GetScheduleId(), url, fullPath, fileName, size, message);
}

void CScheduleUploadThread::InsertTransferCompletedFileDBCallback(FileInfoPtr file)
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (manager && file)
        manager->InsertTransferCompletedFileDB(Record()->GetScheduleId(), file);
}

void CScheduleUploadThread::FileTransferCompleted(FileInfoPtr file)
{
    InsertTransferCompletedFileDBCallback(file);
    CUploadThread::FileTransferCompleted(file);
}

void CScheduleUploadThread::TransferError(FileListPtr)
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), WideToUtf8(Record()->GetScheduleId()),
                                                L"");
}

std::wstring CScheduleUploadThread::MakeTransferResultQuery(const std::wstring& kind, FileListPtr list, bool withFiles)
{
    const std::wstring schedule = Record()->GetScheduleId();
    return ComposeResult(m_record->GetCallbackRequestBody(), kind, &schedule, TransferId(), list, withFiles);
}

void CScheduleUploadThread::SendFileInfoList()
{
    const std::wstring url = m_record->GetFileListUrl();
    if (url.empty() || m_record->IsSentFileInfoList())
        return;
    const std::wstring schedule = Record()->GetScheduleId();
    if (!PostJson(url, MakeFileListJson(false, &schedule), false, 1))
        return;
    m_record->IsSentFileInfoList(true);
    Store()->InsertSentFileInfoList(TransferId(), true);
}
