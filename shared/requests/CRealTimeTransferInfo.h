// Real-time upload; has a slice size of its own and the original file list.
#pragma once

#include "shared/requests/CTransferInfo.h"

class CRealTimeTransferInfo : public CTransferInfo {
public:
    CRealTimeTransferInfo();
    explicit CRealTimeTransferInfo(const std::string& transferId);
    ~CRealTimeTransferInfo() override;

    // Common keys, then "slicesize".
    bool LoadFromParams();

    // Hide the base's slice size.
    int64_t GetSliceSize() const { return m_sliceSize; }
    void SetSliceSize(int64_t value) { m_sliceSize = value; }
    // "orgfiles" member of the parsed request (null when absent).
    const WValue& GetOrgFiles() const;

private:
    int64_t m_sliceSize;
};

typedef boost::shared_ptr<CRealTimeTransferInfo> CRealTimeTransferInfoPtr;
