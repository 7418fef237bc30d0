// The calls into the job manager, the retry scheduler and the MFT reporter that the rooms
// above make, in one place. Each is the one call of that singleton.
//
// Two kinds of callers, two rules:
// - Request modules (web pages, sends, the tray's reports): the first call makes the job
//   manager; a call answers false when there is none (nothing queued). They pass the
//   request's own record class.
// - Running jobs: only the manager, retry scheduler and reporter that exist, so a job's late
//   call (at shut-down, after they were freed) never makes new ones. They pass the job's
//   record (Record).
// Where both kinds use one name (PushStartWebpageUpload ...), the record's class picks the
// call.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

class CMFTTransferInfo;
class CPropertyDataBase;
class CRestoreTransferInfo;
class CSendDownloadTransferInfo;
class CSendTransferInfo;
class CTransferBaseInfo;
class CTransferInfo;
class CWebpageDownloadTransferInfo;
class CWebpageTransferInfo;

namespace job_calls {

typedef boost::shared_ptr<CTransferInfo> Record;

// ======== Request modules ===============================================================

// ---- Web-page jobs ----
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

// ---- Sends, receives, restores ----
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

// ---- The tray's reports ----
bool DeliveryTransferCompleted(int kind, const std::string& transferId, const std::wstring& result);
bool DeliveryTransferCancel(int kind, const std::string& transferId, const std::wstring& result);
bool DeliveryTransferError(int kind, const std::string& transferId, const std::wstring& result);
bool PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record);
// "exitTray": ends every send upload, send download and daily backup.
void TerminateSendJobs();
// "resultResumeDialog": hands the answer to the waiting web-page download job.
bool SetAskResumeResult(const std::string& transferId, const std::wstring& answer);

// ======== Running jobs ==================================================================

// ---- job manager ----
void PushEraseTransfer(const Record& record);
void PushTerminateActivateTransfer(const Record& record);
void PushTerminateActivateDownloadTransfer(const Record& record);
void PushStartWebpageUpload(const Record& record);
void PushStartWebpageDownload(const Record& record);
void PushTerminateWebpageUpload(const Record& record);
void PushTerminateWebpageDownload(const Record& record);

// ---- retry scheduler ----
void PushRetryTransfer(const Record& record);

// ---- MFT reporter ----
bool MftInsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                           bool error);
bool MftRunTransferThread(const std::string& transferId, bool canTerminate);
void MftCanTerminateTransferThread(const std::string& transferId, bool canTerminate);
bool MftPushTransferInfo(const boost::shared_ptr<CMFTTransferInfo>& info);
void MftWaitTransferThread(const std::string& transferId);

// ======== Both ==========================================================================

// The other running download ids, quoted and comma-separated; empty while there is no
// job manager.
std::string GetDownloadTransferIds(const std::string& transferId);

}  // namespace job_calls
