// An MFT report that names the transfer server: its id, host and group id.
#pragma once

#include <string>

#include "common/datamodel/CMFTTransferInfo.h"

class CMFTServerReport : public CMFTTransferInfo {
public:
    CMFTServerReport();
    ~CMFTServerReport() override;

    void SetServerId(const std::wstring& v) { m_serverId = v; }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerHost(const std::wstring& v) { m_serverHost = v; }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerGroupId(const std::wstring& v) { m_serverGroupId = v; }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }

protected:
    // "ServerId", "ServerHost" and "ServerGroupId" of a report object.
    void LoadServerFromJson(const CDataModelWValue& value);
    // Adds them in that order.
    void AddServerToJson(CDataModelWDocument& document) const;

private:
    std::wstring m_serverId;
    std::wstring m_serverHost;
    std::wstring m_serverGroupId;
};
