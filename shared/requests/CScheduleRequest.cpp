#include "shared/requests/CScheduleRequest.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"

template <class TBase>
CScheduleRequest<TBase>::CScheduleRequest() = default;

template <class TBase>
CScheduleRequest<TBase>::CScheduleRequest(const std::string& transferId) : TBase(transferId)
{
}

template <class TBase>
CScheduleRequest<TBase>::CScheduleRequest(const std::wstring& scheduleId, const std::string& transferId)
    : TBase(transferId), m_scheduleId(scheduleId)
{
}

template <class TBase>
CScheduleRequest<TBase>::~CScheduleRequest() = default;

template <class TBase>
void CScheduleRequest<TBase>::SetFiles(const std::wstring& text)
{
    TBase::ParseDocument(m_files, text);
}

template <class TBase>
void CScheduleRequest<TBase>::SetFiles(const WValue& value)
{
    TBase::CopyDocument(m_files, value);
}

template <class TBase>
std::wstring CScheduleRequest<TBase>::GetFilesToString() const
{
    return JsonToWideString(m_files);
}

template <class TBase>
void CScheduleRequest<TBase>::SetValue(const char* column, const char* value)
{
    TBase::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    const std::string name(column);
    if (name == SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME) {
        SetScheduleId(Utf8ToWide(value));
    } else if (name == SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME) {
        SetFiles(Utf8ToWide(value));
    }
}

template <class TBase>
void CScheduleRequest<TBase>::LoadScheduleSettings(CScheduleBaseInfo& schedule)
{
    this->SetTransferServer(schedule.GetTransferServer());
    this->SetMonitorServer(schedule.GetMonitorServer());
    this->SetResponseServer(schedule.GetResponseServer());
    this->SetRootPath(schedule.GetServerRootPath());
    this->SetUserId(schedule.GetUserId());
    this->SetUserPart(schedule.GetUserPart());
    this->SetServerHost(schedule.GetServerHost());
    this->SetServerId(schedule.GetServerId());
    this->SetServerGroupId(schedule.GetServerGroupId());
    this->SetDuplicationFile(schedule.GetDuplicationFile());
    this->SetSpecificFile(schedule.GetSpecificFile());
    this->SetRegularExpression(schedule.GetRegularExpression());
    this->SetIgnoreCase(schedule.GetIgnoreCase());
    this->SetIsCrypt(schedule.IsCrypt());
    this->IsHighSpeed(schedule.IsHighSpeed());
    this->SetProduct(schedule.GetProduct());
    this->SetRetryCount(schedule.GetRetryCount());
    this->SetRetryDelay(schedule.GetRetryDelay());
    this->SetLimitRate(schedule.GetLimitRate());
    this->SetCallbackUrl(schedule.GetCallbackUrl());
    this->SetCallbackExecute(schedule.GetCallbackExecute());
    this->SetCallbackRequestBody(schedule.GetCallbackRequestBody());
    this->SetNetworkId(schedule.GetNetworkId());
    this->SetNetworkPassword(schedule.GetNetworkPassword());
    this->IsSliceTransfer(schedule.IsSliceTransfer());
    this->IsViaTransfer(schedule.IsViaTransfer());
    this->IsPresignedUrl(schedule.IsPresignedUrl());
    this->SetMaxRetryTransferCount(schedule.GetMaxRetryTransferCount());
    this->SetSliceSize(schedule.GetSliceSize());
    this->SetSessionCount(schedule.GetSessionCount());
    this->SetMftExtraData(schedule.GetMftExtraData());
}

template class CScheduleRequest<CTransferInfo>;
template class CScheduleRequest<CTransferDownloadInfo>;
