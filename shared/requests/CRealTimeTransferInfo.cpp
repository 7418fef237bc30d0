#include "shared/requests/CRealTimeTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CRealTimeTransferInfo::CRealTimeTransferInfo() : m_sliceSize(0) { SetTransferInfoType(TRANSFER_INFO_REAL_TIME); }

CRealTimeTransferInfo::CRealTimeTransferInfo(const std::string& transferId) : CTransferInfo(transferId), m_sliceSize(0)
{
    SetTransferInfoType(TRANSFER_INFO_REAL_TIME);
}

CRealTimeTransferInfo::~CRealTimeTransferInfo() = default;

bool CRealTimeTransferInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams())
        return false;
    SetSliceSize(static_cast<int64_t>(JsonValueToIntmax_t(Member(PARAM_REAL_TIME_SLICE_SIZE_KEY), 0)));
    return true;
}

const WValue& CRealTimeTransferInfo::GetOrgFiles() const { return Member(PARAM_ORG_FILES_KEY); }
