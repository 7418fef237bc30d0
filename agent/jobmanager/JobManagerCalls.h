// The jobs' calls into the job manager, the retry scheduler and the MFT reporter, in one
// place.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

class CMFTTransferInfo;
class CPropertyDataBase;
class CTransferBaseInfo;
class CTransferInfo;

namespace job_calls {

typedef boost::shared_ptr<CTransferInfo> Record;

// ---- job manager ----
void PushEraseTransfer(const Record& record);
void PushTerminateActivateTransfer(const Record& record);
void PushTerminateActivateDownloadTransfer(const Record& record);
void PushStartWebpageUpload(const Record& record);
void PushStartWebpageDownload(const Record& record);
void PushTerminateWebpageUpload(const Record& record);
void PushTerminateWebpageDownload(const Record& record);
// The other running download ids, quoted and comma-separated.
std::string GetDownloadTransferIds(const std::string& transferId);

// ---- retry scheduler ----
void PushRetryTransfer(const Record& record);

// ---- MFT reporter ----
bool MftInsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                           bool error);
bool MftRunTransferThread(const std::string& transferId, bool canTerminate);
void MftCanTerminateTransferThread(const std::string& transferId, bool canTerminate);
bool MftPushTransferInfo(const boost::shared_ptr<CMFTTransferInfo>& info);
void MftWaitTransferThread(const std::string& transferId);

}  // namespace job_calls
