// Pieces the scheduled, folder-monitoring and send jobs share: their upload settings, the
// status form of a send, and result members that replace a member of the same name.
#pragma once

#include <memory>
#include <string>

#include "common/core/CorvJson.h"

class CPropertyDataBase;
class CTransferInfo;

// New settings: "property.conf" overlaid by the request's values; the schedule id becomes
// the MFT extra data "ScheduleId" (before "UserPart") unless it is empty.
std::shared_ptr<CPropertyDataBase> MakeScheduledUploadSettings(CTransferInfo& request, const std::wstring& savePath,
                                                               const std::wstring& scheduleId);

// The status form of a send (`_transferId`, `_status`; multipart; 10 s / 30 s; no proxy;
// one try) to a message URL; false without a URL, else whether the answer was 2xx.
bool PostSendStatus(const std::wstring& url, const std::string& transferId, const std::wstring& status);

namespace schedule_json {

// Sets a member, replacing one of the same name (one member per name).
void SetString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator);
void SetValue(WValue& object, const wchar_t* key, WValue& value, WAllocator& allocator);

}  // namespace schedule_json
