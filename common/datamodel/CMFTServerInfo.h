// MFT report of the server chosen for a file (action 5); the server fields are read from
// the file record.
#pragma once

#include <string>

#include "common/datamodel/CMFTTransferInfo.h"

class CTransferFileInfo;

class CMFTServerInfo : public CMFTTransferInfo {
public:
    CMFTServerInfo();
    ~CMFTServerInfo() override;

    // Makes a new CTransferFileInfo with the file id and server fields of the value.
    bool LoadFromJson(const CDataModelWValue& value) override;
    // Needs the file record; without one the text only has "Action" and "TransferId".
    void CreateString() override;

    void SetTransferFileInfo(const boost::shared_ptr<CTransferFileInfo>& file) { m_fileInfo = file; }
    boost::shared_ptr<CTransferFileInfo> GetTransferFileInfo() const { return m_fileInfo; }
    void SetResponseTime(const std::wstring& v) { m_responseTime = v; }
    std::wstring GetResponseTime() const { return m_responseTime; }

private:
    boost::shared_ptr<CTransferFileInfo> m_fileInfo;
    std::wstring m_responseTime;
};

typedef boost::shared_ptr<CMFTServerInfo> CMFTServerInfoPtr;
