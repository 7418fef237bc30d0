// Fields and loading that the uploads and downloads a browser page starts share, on top of
// the upload (CTransferInfo) or download (CTransferDownloadInfo) request.
#pragma once

#include <string>

template <class TBase>
class CWebpageRequest : public TBase {
public:
    CWebpageRequest();
    explicit CWebpageRequest(const std::string& transferId);
    ~CWebpageRequest() override;

    std::wstring GetControlID() const { return m_controlID; }
    void SetControlID(const std::wstring& value) { m_controlID = value; }
    std::wstring GetLanguage() const { return m_language; }
    void SetLanguage(const std::wstring& value) { m_language = value; }
    std::wstring GetResource() const { return m_resource; }
    void SetResource(const std::wstring& value) { m_resource = value; }
    bool IsVirtualTransfer() const { return m_isVirtualTransfer; }
    void IsVirtualTransfer(bool value) { m_isVirtualTransfer = value; }

protected:
    // The page keys of the parsed request: language, resource, domain, virtual transfer.
    void LoadPageParams();

private:
    std::wstring m_controlID;
    std::wstring m_language;
    std::wstring m_resource;
    bool m_isVirtualTransfer;
};
