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
