// The transfer actions of the management commands (/command and the remote command
// executor): requests built from the parameter JSON and queued with the job manager.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

namespace command_transfers {

// One upload record per server of "transferServer" ("||" between them), each with the
// host, id and group id at its position. A given "transferID" goes to the first record;
// the n-th gets "<id>_<n>" (the job manager runs one job per id). Without one, each gets a
// new id. True when every record was queued; a record that does not load stops the loop
// (records queued before stay queued).
bool Upload(const std::wstring& paramText, const WValue& param);
// One download record; requireRootPath: "rootpath" must not be empty.
bool Download(const std::wstring& paramText, const WValue& param, bool requireRootPath);
// Real-time upload records, one per server and root path pair (the job manager discards them).
bool RealTimeUpload(const std::wstring& paramText, const WValue& param);
// Terminate item for the id; onlyRunning: only when such a job runs, otherwise the id
// leaves the retry list.
void CancelUpload(const std::string& transferId, bool onlyRunning);
void CancelDownload(const std::string& transferId, bool onlyRunning);
bool Retry(const std::string& transferId);

}  // namespace command_transfers
