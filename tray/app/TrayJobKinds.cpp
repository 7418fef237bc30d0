#include "tray/app/TrayJobKinds.h"

#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tray/download/CRestoreThread.h"
#include "tray/download/CScheduleDownloadThread.h"
#include "tray/download/CSendDownloadThread.h"
#include "tray/server/CTransferManager.h"
#include "tray/upload/CDailyBackupUploadThread.h"
#include "tray/upload/CScheduleUploadThread.h"
#include "tray/upload/CSendUploadThread.h"
#include "tray/webpage/CWebpageDownloadThread.h"
#include "tray/webpage/CWebpageUploadThread.h"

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

void RegisterTrayUploadJobs()
{
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_UPLOAD, MakeTrayJobFactory<CUploadThread, CTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_WEBPAGE,
                                         MakeTrayJobFactory<CWebpageUploadThread, CWebpageTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SCHEDULE,
                                         MakeTrayJobFactory<CScheduleUploadThread, CScheduleTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_SEND,
                                         MakeTrayJobFactory<CSendUploadThread, CSendTransferInfo>());
    CTransferManager::RegisterJobFactory(TRANSFER_INFO_DAILY_BACKUP,
                                         MakeTrayJobFactory<CDailyBackupUploadThread, CDailyBackupTransferInfo>());
}
