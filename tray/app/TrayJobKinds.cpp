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

void RegisterTrayDownloadJobs()
{
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_DOWNLOAD,
                                         MakeTrayJobFactory<CDownloadThread, CTransferDownloadInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_WEBPAGE_DOWNLOAD,
                                         MakeTrayJobFactory<CWebpageDownloadThread, CWebpageDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SCHEDULE_DOWNLOAD,
                                         MakeTrayJobFactory<CScheduleDownloadThread, CScheduleDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SEND_DOWNLOAD,
                                         MakeTrayJobFactory<CSendDownloadThread, CSendDownloadTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_RESTORE,
                                         MakeTrayJobFactory<CRestoreThread, CRestoreTransferInfo>());
}
