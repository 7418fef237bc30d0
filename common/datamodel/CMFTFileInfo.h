// MFT report of one file: upload start (1) and completion (10), download start (2) and
// completion (3). Most members are read from the file record.
#pragma once

#include <string>

#include "common/datamodel/CMFTTransferInfo.h"

class CFileInfo;

class CMFTFileInfo : public CMFTTransferInfo {
public:
    CMFTFileInfo();
    ~CMFTFileInfo() override;

    // Makes a new file record: an upload record for 1 and 10 (an encryption record with
    // its encrypted size when the value says encrypted), a download record for 2 and 3,
    // a plain transfer record for any other action.
    bool LoadFromJson(const CDataModelWValue& value) override;
    // Needs the file record; without one the text has only "Action" and "TransferId".
    void CreateString() override;

    // For actions 1 and 10 an upload record, for 2 and 3 a download record.
    void SetFileInfo(const boost::shared_ptr<CFileInfo>& file) { m_fileInfo = file; }
    boost::shared_ptr<CFileInfo> GetFileInfo() const { return m_fileInfo; }
    void SetCreationTime(const std::wstring& v) { m_creationTime = v; }
    std::wstring GetCreationTime() const { return m_creationTime; }
    void SetModifiedTime(const std::wstring& v) { m_modifiedTime = v; }
    std::wstring GetModifiedTime() const { return m_modifiedTime; }
    void SetIntegrityType(const std::wstring& v) { m_integrityType = v; }
    std::wstring GetIntegrityType() const { return m_integrityType; }
    void SetIntegrityValue(const std::wstring& v) { m_integrityValue = v; }
    std::wstring GetIntegrityValue() const { return m_integrityValue; }

private:
    boost::shared_ptr<CFileInfo> m_fileInfo;
    std::wstring m_creationTime;
    std::wstring m_modifiedTime;
    std::wstring m_integrityType;
    std::wstring m_integrityValue;
};

typedef boost::shared_ptr<CMFTFileInfo> CMFTFileInfoPtr;
