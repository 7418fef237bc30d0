// The web modules' calls into the job manager, the retry scheduler and the daily-backup
// manager. Each is the one call of that singleton; while a subsystem is not part of the
// agent its calls refuse (false, nothing queued).
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"

class CTransferBaseInfo;
class CWebpageTransferInfo;
class CWebpageDownloadTransferInfo;
class CSendTransferInfo;
class CSendDownloadTransferInfo;
class CRestoreTransferInfo;

namespace webjobs {

// ---- Web-page jobs ------------------------------------------------------------------
bool PushStartWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record);
bool PushStartWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record);
bool PushPauseWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record);
bool PushPauseWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record);
bool PushTerminateWebpageUpload(const boost::shared_ptr<CWebpageTransferInfo>& record);
bool PushTerminateWebpageDownload(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record);
bool HasWebpageUploadTransferID(const std::string& transferId);
bool HasWebpageDownloadTransferID(const std::string& transferId);
bool GetWebpageUploadTransferState(const std::string& transferId, std::string& state);
bool GetWebpageDownloadTransferState(const std::string& transferId, std::string& state);

// ---- Sends, receives, restores ----------------------------------------------------------
bool PushStartSendTransfer(const boost::shared_ptr<CSendTransferInfo>& record);
bool PushTerminateSendTransfer(const boost::shared_ptr<CSendTransferInfo>& record);
bool PushStartSendDownloadTransfer(const boost::shared_ptr<CSendDownloadTransferInfo>& record);
bool PushTerminateSendDownloadTransfer(const boost::shared_ptr<CSendDownloadTransferInfo>& record);
void PushAllTerminateSendTransfer();
void PushAllTerminateSendDownloadTransfer();
int GetSendTransferTransferCount();
bool PushStartRestore(const boost::shared_ptr<CRestoreTransferInfo>& record);
// Wakes the retry scheduler (a new sign-in).
void NotifyRetry();

// ---- Tray results -----------------------------------------------------------------------
bool DeliveryTransferCompleted(int kind, const std::string& transferId, const std::wstring& result);
bool DeliveryTransferCancel(int kind, const std::string& transferId, const std::wstring& result);
bool DeliveryTransferError(int kind, const std::string& transferId, const std::wstring& result);
bool PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);
std::string GetDownloadTransferIds(const std::string& transferId);

// ---- Daily backup -----------------------------------------------------------------------
void ClearDailyBackupSchedule();
bool InsertDailyBackupSchedule(const WValue& schedule);

}  // namespace webjobs
