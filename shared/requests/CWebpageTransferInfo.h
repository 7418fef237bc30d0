// Upload started by a browser page.
#pragma once

#include "shared/requests/CTransferInfo.h"

class CWebpageTransferInfo : public CTransferInfo {
public:
    CWebpageTransferInfo();
    explicit CWebpageTransferInfo(const std::string& transferId);
    ~CWebpageTransferInfo() override;

    bool LoadFromParams();

    std::wstring GetControlID() const { return m_controlID; }
    void SetControlID(const std::wstring& value) { m_controlID = value; }
    std::wstring GetLanguage() const { return m_language; }
    void SetLanguage(const std::wstring& value) { m_language = value; }
    std::wstring GetResource() const { return m_resource; }
    void SetResource(const std::wstring& value) { m_resource = value; }
    bool IsVirtualTransfer() const { return m_isVirtualTransfer; }
    void IsVirtualTransfer(bool value) { m_isVirtualTransfer = value; }
    bool UseSmoothGraph() const { return m_useSmoothGraph; }
    void UseSmoothGraph(bool value) { m_useSmoothGraph = value; }

private:
    std::wstring m_controlID;
    std::wstring m_language;
    std::wstring m_resource;
    bool m_isVirtualTransfer;
    bool m_useSmoothGraph;
};

typedef boost::shared_ptr<CWebpageTransferInfo> CWebpageTransferInfoPtr;
