// Request JSON text of the scheduled kinds, built from their fields.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

class CTransferBaseInfo;

namespace scheduleparams {

// Upload form when serverPath is null and download is false; the download form
// adds "serverPath" and "stream" and leaves out the upload-only members.
std::wstring Build(const CTransferBaseInfo& record, const std::wstring& scheduleId, const WValue& files,
                   const WValue* serverPath, bool download);

}  // namespace scheduleparams
