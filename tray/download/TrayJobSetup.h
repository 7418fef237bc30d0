// Set-up steps the tray's download and upload jobs share.
#pragma once

#include <functional>
#include <string>

#include "common/core/CorvJson.h"

class CPropertyDataBase;
class CTransferBaseInfo;

namespace TrayJobSetup {

// The job clock's day as "YYYYMMDD", the name of a run's date folder.
std::wstring DateFolderName();

// The request's post data, MFT extra data and no-proxy domains, added to the settings.
void CopyRecordLists(CPropertyDataBase& settings, const CTransferBaseInfo& record);

// The result JSON of a report: the body's members (those named like an appended one
// dropped), then "transferResult", "scheduleId" when given, "transferId" and, when
// addFiles is given, "files" with the entries it adds.
using ResultFiles = std::function<void(WValue& files, WAllocator& a)>;
std::wstring ComposeResult(const std::wstring& body, const std::wstring& kind, const std::wstring* scheduleId,
                           const std::string& transferId, const ResultFiles* addFiles);

}  // namespace TrayJobSetup
