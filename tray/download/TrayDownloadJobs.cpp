#include "tray/download/TrayDownloadJobs.h"

#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "tray/download/CRestoreThread.h"
#include "tray/download/CScheduleDownloadThread.h"
#include "tray/download/CSendDownloadThread.h"
#include "tray/download/CWebpageDownloadThread.h"
#include "tray/server/CTransferManager.h"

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

void RegisterTrayDownloadJobs()
{
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_DOWNLOAD, Factory<CDownloadThread, CTransferDownloadInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_WEBPAGE_DOWNLOAD,
                                         Factory<CWebpageDownloadThread, CWebpageDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SCHEDULE_DOWNLOAD,
                                         Factory<CScheduleDownloadThread, CScheduleDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SEND_DOWNLOAD,
                                         Factory<CSendDownloadThread, CSendDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_RESTORE, Factory<CRestoreThread, CRestoreTransferInfo>());
}
