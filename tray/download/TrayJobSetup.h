// Set-up steps the tray's download and upload jobs share.
#pragma once

#include <string>

class CPropertyDataBase;
class CTransferBaseInfo;

namespace TrayJobSetup {

// The job clock's day as "YYYYMMDD", the name of a run's date folder.
std::wstring DateFolderName();

// The request's post data, MFT extra data and no-proxy domains, added to the settings.
void CopyRecordLists(CPropertyDataBase& settings, const CTransferBaseInfo& record);

}  // namespace TrayJobSetup
