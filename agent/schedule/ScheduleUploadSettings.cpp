#include "agent/schedule/ScheduleUploadSettings.h"

#include "agent/core/AgentRequest.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CTransferInfo.h"

std::shared_ptr<CPropertyDataBase> MakeScheduledUploadSettings(CTransferInfo& request, const std::wstring& savePath,
                                                               const std::wstring& scheduleId)
{
    std::shared_ptr<CPropertyDataBase> result = CPropertyDataBase::ForJob(CIotConfig::Instance()->GetCorvIotPath());
    CPropertyDataBase& settings = *result;
    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetUploadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetUploadSessionCount(request.GetSessionCount());
    }
    settings.SetProduct(request.GetProduct());
    settings.SetTransferId(request.GetTransferId());
    settings.SetRequestParams(request.GetRequestParamse());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetRootPath(request.GetRootPath());
    settings.SetSubDir(savePath);
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetDuplicationFile(request.GetDuplicationFile());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetLimitRate(request.GetLimitRate());
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    settings.SetUseProxy(request.IsProxy());
    settings.SetResumeInfoPath(Utf8ToWide(CIotConfig::Instance()->GetSqliteDbPath()));
    if (!scheduleId.empty())
        settings.PushMFTExtraData(L"ScheduleId", scheduleId);
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    return result;
}

bool PostSendStatus(const std::wstring& url, const std::string& transferId, const std::wstring& status)
{
    if (url.empty())
        return false;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
    client->SetURL(url);
    client->SetPostData(L"_transferId", transferId);
    client->SetPostData(L"_status", status);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetStatusOnly();
    AttachAnswer(*client, answer);
    return client->Perform(false, nullptr, nullptr) == 0 && answer.IsResponseOK();
}

namespace schedule_json {

void SetString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator)
{
    while (object.EraseMember(key)) {
    }
    object.AddMember(WValue(key, allocator),
                     WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator), allocator);
}

void SetValue(WValue& object, const wchar_t* key, WValue& value, WAllocator& allocator)
{
    while (object.EraseMember(key)) {
    }
    object.AddMember(WValue(key, allocator), value, allocator);
}

}  // namespace schedule_json
