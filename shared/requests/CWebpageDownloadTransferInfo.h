// Download started by a browser page.
#pragma once

#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CWebpageRequest.h"

class CWebpageDownloadTransferInfo : public CWebpageRequest<CTransferDownloadInfo> {
public:
    CWebpageDownloadTransferInfo();
    explicit CWebpageDownloadTransferInfo(const std::string& transferId);
    ~CWebpageDownloadTransferInfo() override;

    using CTransferBaseInfo::SetDuplicationFile;
    // As the base, but an unknown word sets confirm (4).
    void SetDuplicationFile(const std::wstring& word) override;

    bool LoadFromParams();

    std::wstring GetDownloadPath() const { return m_downloadPath; }
    void SetDownloadPath(const std::wstring& value) { m_downloadPath = value; }
    bool IsExecute() const { return m_isExecute; }
    void SetIsExecute(bool value) { m_isExecute = value; }

private:
    std::wstring m_downloadPath;
    bool m_isExecute;
};

typedef boost::shared_ptr<CWebpageDownloadTransferInfo> CWebpageDownloadTransferInfoPtr;
