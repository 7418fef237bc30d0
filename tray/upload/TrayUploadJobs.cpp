#include "tray/upload/TrayUploadJobs.h"

#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tray/server/CTransferManager.h"
#include "tray/upload/CDailyBackupUploadThread.h"
#include "tray/upload/CScheduleUploadThread.h"
#include "tray/upload/CSendUploadThread.h"
#include "tray/upload/CWebpageUploadThread.h"

namespace {

template <typename Job, typename Record>
TrayJobFactory Factory()
{
    return [](const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& agentFolder,
              const std::wstring& databaseFolder) -> std::shared_ptr<CTrayTransferJob> {
        boost::shared_ptr<Record> typed = boost::dynamic_pointer_cast<Record>(record);
        if (!typed)
            return std::shared_ptr<CTrayTransferJob>();
        return std::make_shared<Job>(typed, agentFolder, databaseFolder);
    };
}

}  // namespace

void RegisterTrayUploadJobs()
{
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_UPLOAD, Factory<CUploadThread, CTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_WEBPAGE, Factory<CWebpageUploadThread, CWebpageTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SCHEDULE, Factory<CScheduleUploadThread, CScheduleTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SEND, Factory<CSendUploadThread, CSendTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_DAILY_BACKUP,
                                         Factory<CDailyBackupUploadThread, CDailyBackupTransferInfo>());
}
