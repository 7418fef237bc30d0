// Download request; base of every download kind.
#pragma once

#include "shared/requests/CTransferInfo.h"

class CTransferDownloadInfo : public CTransferInfo {
public:
    CTransferDownloadInfo();
    explicit CTransferDownloadInfo(const std::string& transferId);
    ~CTransferDownloadInfo() override;

    // Common keys, then "stream" and "useDownloadAction".
    bool LoadFromParams();

    bool IsDownloadAction() const { return m_isDownloadAction; }
    void IsDownloadAction(bool value) { m_isDownloadAction = value; }

private:
    bool m_isDownloadAction;
};

typedef boost::shared_ptr<CTransferDownloadInfo> CTransferDownloadInfoPtr;
