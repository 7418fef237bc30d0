// Receiving side of a person-to-person send.
#pragma once

#include "shared/requests/CSendRequest.h"
#include "shared/requests/CTransferDownloadInfo.h"

class CSendDownloadTransferInfo : public CSendRequest<CTransferDownloadInfo> {
public:
    CSendDownloadTransferInfo();
    explicit CSendDownloadTransferInfo(const std::string& transferId);
    ~CSendDownloadTransferInfo() override;

    bool LoadFromParams();

    // The stored "receiverCommandUrl" is the sender's command URL here.
    std::wstring GetSenderCommandUrl() const { return m_commandUrl; }
    void SetSenderCommandUrl(const std::wstring& value) { m_commandUrl = value; }
};

typedef boost::shared_ptr<CSendDownloadTransferInfo> CSendDownloadTransferInfoPtr;
