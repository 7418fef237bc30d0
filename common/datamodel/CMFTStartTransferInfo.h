// MFT report of the start of a transfer (action 0).
#pragma once

#include <string>

#include "common/datamodel/CMFTServerReport.h"

// Holds what a start report says about the product, the user, the machine and the transfer mode.
// The setters store a value and leave the JSON text alone, so after a group of setter calls
// CreateString has to run before GetString shows the new values. LoadFromJson does this itself.
class CMFTStartTransferInfo : public CMFTServerReport {
public:
    CMFTStartTransferInfo();
    ~CMFTStartTransferInfo() override;

    bool LoadFromJson(const CDataModelWValue& value) override;
    void CreateString() override;

    void SetProduct(const std::wstring& v) { m_product = v; }
    std::wstring GetProduct() const { return m_product; }
    void SetUserId(const std::wstring& v) { m_userId = v; }
    std::wstring GetUserId() const { return m_userId; }
    void SetIpAddress(const std::wstring& v) { m_ipAddress = v; }
    std::wstring GetIpAddress() const { return m_ipAddress; }
    void SetMacAddress(const std::wstring& v) { m_macAddress = v; }
    std::wstring GetMacAddress() const { return m_macAddress; }
    void SetSecurity(bool v) { m_security = v; }
    bool GetSecurity() const { return m_security; }
    void SetHighSpeed(bool v) { m_highSpeed = v; }
    bool GetHighSpeed() const { return m_highSpeed; }
    void SetUpload(bool v) { m_upload = v; }
    bool GetUpload() const { return m_upload; }
    void SetOsVersion(const std::wstring& v) { m_osVersion = v; }
    std::wstring GetOsVersion() const { return m_osVersion; }
    void SetBrowserInfo(const std::wstring& v) { m_browserInfo = v; }
    std::wstring GetBrowserInfo() const { return m_browserInfo; }
    void SetGMT(const std::wstring& v) { m_gmt = v; }
    std::wstring GetGMT() const { return m_gmt; }
    void SetVersion(const std::wstring& v) { m_version = v; }
    std::wstring GetVersion() const { return m_version; }
    void SetUpdateDate(const std::wstring& v) { m_updateDate = v; }
    // Returns m_updateDate, the value given to SetUpdateDate and written as "UpdateDate".
    std::wstring GetUpdateData() const { return m_updateDate; }

private:
    std::wstring m_product;
    std::wstring m_userId;
    std::wstring m_ipAddress;
    std::wstring m_macAddress;
    // The three flags have no default of their own, so the constructor sets them to false; the
    // wide strings start empty without help.
    bool m_security;
    bool m_highSpeed;
    // Written as "IsUpload"; false until it is set or loaded.
    bool m_upload;
    std::wstring m_osVersion;
    std::wstring m_browserInfo;
    std::wstring m_gmt;
    std::wstring m_version;
    std::wstring m_updateDate;
};

typedef boost::shared_ptr<CMFTStartTransferInfo> CMFTStartTransferInfoPtr;
