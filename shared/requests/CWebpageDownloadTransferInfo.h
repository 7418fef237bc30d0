// Download started by a browser page.
#pragma once

#include "shared/requests/CTransferDownloadInfo.h"

class CWebpageDownloadTransferInfo : public CTransferDownloadInfo {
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
    std::wstring GetControlID() const { return m_controlID; }
    void SetControlID(const std::wstring& value) { m_controlID = value; }
    bool IsExecute() const { return m_isExecute; }
    void SetIsExecute(bool value) { m_isExecute = value; }
    std::wstring GetLanguage() const { return m_language; }
    void SetLanguage(const std::wstring& value) { m_language = value; }
    std::wstring GetResource() const { return m_resource; }
    void SetResource(const std::wstring& value) { m_resource = value; }
    bool IsVirtualTransfer() const { return m_isVirtualTransfer; }
    void IsVirtualTransfer(bool value) { m_isVirtualTransfer = value; }

private:
    std::wstring m_downloadPath;
    std::wstring m_controlID;
    bool m_isExecute;
    std::wstring m_language;
    std::wstring m_resource;
    bool m_isVirtualTransfer;
};

typedef boost::shared_ptr<CWebpageDownloadTransferInfo> CWebpageDownloadTransferInfoPtr;
