// Restore download of a daily backup.
#pragma once

#include "shared/requests/CTransferDownloadInfo.h"

class CRestoreTransferInfo : public CTransferDownloadInfo {
public:
    CRestoreTransferInfo();
    explicit CRestoreTransferInfo(const std::string& transferId);
    ~CRestoreTransferInfo() override;

    // Download keys, then "userId" (replacing what "userid" gave).
    bool LoadFromParams();
    void SetValue(const char* column, const char* value) override;
};

typedef boost::shared_ptr<CRestoreTransferInfo> CRestoreTransferInfoPtr;
