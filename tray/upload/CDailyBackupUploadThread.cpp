#include "tray/upload/CDailyBackupUploadThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "tray/jobs/CTrayJobClient.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/jobs/TrayJobNotice.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/shell/CTrayTaskBar.h"

namespace {

// Seconds since 1970 of a local time (the job clock's).
long long UnixSeconds(const boost::posix_time::ptime& local)
{
    const boost::posix_time::ptime utc = boost::posix_time::second_clock::universal_time();
    const boost::posix_time::ptime here = boost::posix_time::second_clock::local_time();
    const boost::posix_time::time_duration offset = here - utc;
    return (local - offset - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
}

}  // namespace

CDailyBackupUploadThread::CDailyBackupUploadThread(const boost::shared_ptr<CDailyBackupTransferInfo>& record,
                                                   const std::wstring& agentFolder, const std::wstring& databaseFolder)
    : CUploadThread(record, agentFolder, databaseFolder)
{
}

boost::shared_ptr<CDailyBackupTransferInfo> CDailyBackupUploadThread::Record() const
{
    return boost::static_pointer_cast<CDailyBackupTransferInfo>(m_record);
}

std::string CDailyBackupUploadThread::ScheduleId() const { return WideToUtf8(Record()->GetScheduleId()); }

std::wstring CDailyBackupUploadThread::MakeDataSubDir(const std::wstring& current)
{
    if (!current.empty())
        return current;
    return Record()->GetScheduleId() + L"/" + TrayJobSetup::DateFolderName() + m_record->GetInputDir();
}

void CDailyBackupUploadThread::BeforeUserPart()
{
    m_settings->PushMFTExtraData(L"ScheduleId", Record()->GetScheduleId());
}

bool CDailyBackupUploadThread::MakeFileList()
{
    if (m_record->GetTransferServer().empty())
        return false;
    CreateListAndQueue();
    return AddPathList(Record()->GetFiles(), true, false);
}

std::wstring CDailyBackupUploadThread::StartReport(long long seconds) const
{
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"status", L"start", a);
    document.AddMember(L"userId", WValue(TrayJobNotice::LoginId().c_str(), a), a);
    document.AddMember(L"backupId", WValue(Record()->GetScheduleId().c_str(), a), a);
    document.AddMember(L"time", WValue(static_cast<int64_t>(seconds)), a);
    return JsonToWideString(document);
}

std::wstring CDailyBackupUploadThread::EndReport(const FileListPtr& list, long long seconds)
{
    int fileCount = 0;
    uint64_t total = 0;
    if (boost::shared_ptr<CUploadManagerThread> engine = GetEngine()) {
        fileCount = engine->GetTotalFileCount();
        total = engine->GetTotalBytes();
    }
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    document.AddMember(L"status", L"end", a);
    document.AddMember(L"userId", WValue(TrayJobNotice::LoginId().c_str(), a), a);
    document.AddMember(L"backupId", WValue(Record()->GetScheduleId().c_str(), a), a);
    document.AddMember(L"fileCount", WValue(fileCount), a);
    document.AddMember(L"folderCount", WValue(0), a);
    document.AddMember(L"totalSize", WValue(static_cast<int64_t>(total)), a);
    document.AddMember(L"time", WValue(static_cast<int64_t>(seconds)), a);
    WValue files(rapidjson::kArrayType);
    auto entry = [&a](WValue& item, const boost::shared_ptr<CUploadFileInfo>& file) {
        item.AddMember(L"clientFilePath", WValue(file->GetFilePath().c_str(), a), a);
        item.AddMember(L"clientFileName", WValue(file->GetFileName().c_str(), a), a);
        item.AddMember(L"rootName", WValue(file->GetRootFolderName().c_str(), a), a);
        item.AddMember(L"folderName", WValue(file->GetFolderName().c_str(), a), a);
        item.AddMember(L"fileSize", WValue(static_cast<int64_t>(file->GetFileSize())), a);
        item.AddMember(L"serverFilePath", WValue(file->GetServerFilePath().c_str(), a), a);
        item.AddMember(L"serverFileName", WValue(file->GetNewFileName().c_str(), a), a);
        TrayJobSetup::AddEncryptSize(item, file, a);
    };
    TrayJobSetup::AddFileEntries<CUploadFileInfo>(files, a, list, entry);
    document.AddMember(L"files", files, a);
    return JsonToWideString(document);
}

bool CDailyBackupUploadThread::PostReport(const std::wstring& json)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty() || !m_settings)
        return false;
    // No Content-Type of its own: the form goes as multipart/form-data with its boundary,
    // which is what a multipart parser needs to find `_params`.
    return CTrayJobClient::PostTries(*m_settings, url, true, REPORT_ATTEMPTS, "UTF-8",
                                     [&json](CTrayJobClient& client) { client.SetPostData(L"_params", json); });
}

bool CDailyBackupUploadThread::TransferStart()
{
    // A run for another user (or nobody) sends nothing: it fails at once.
    if (!CheckSignIn(m_record->GetUserId()))
        return false;
    const std::wstring text = TrayJobNotice::Text(TRANSFER_START_DAILYBACKUP);
    const long long now = UnixSeconds(GetTrayJobNow());
    PostReport(StartReport(now));
    if (CTrayTaskBar* bar = GetAppTrayTaskBar())
        bar->UpdatelastTransferTime(Record()->GetScheduleId(), static_cast<long>(now));
    TrayJobNotice::AddRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::ShowText(text);
    return true;
}

void CDailyBackupUploadThread::TransferStatus(CTransferStatus*) { CheckSignIn(m_record->GetUserId()); }

void CDailyBackupUploadThread::TransferCompleted(FileListPtr list)
{
    SendExecuteFile();
    const std::wstring text = TrayJobNotice::Text(TRANSFER_COMPLETED_DAILYBACKUP);
    PostReport(EndReport(list, UnixSeconds(GetTrayJobNow())));
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::ShowText(text);
    RemoveTransferInfoDB();
}

void CDailyBackupUploadThread::TransferError(FileListPtr)
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), ScheduleId(), L"");
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}

void CDailyBackupUploadThread::TransferCancel(FileListPtr list)
{
    CUploadThread::TransferCancel(list);
    // A cancelled backup no longer runs.
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}
