// Record of one file that the upload pipeline sends.
#pragma once

#include <string>

#include "common/datamodel/CTransferFileInfo.h"

class CUploadFileInfo : public CTransferFileInfo {
public:
    CUploadFileInfo();
    ~CUploadFileInfo() override;

    using CTransferFileInfo::SetValue;
    // Also "serverFilePath", "dropId", "rootFolderName" and "uploadId".
    void SetValue(const char* column, const char* value, std::size_t length) override;

    std::string GetDropId() const;
    void SetDropId(const std::string& id);
    std::wstring GetRootFolderName() const;
    void SetRootFolderName(const std::wstring& name);
    std::wstring GetServerFilePath() const;
    void SetServerFilePath(const std::wstring& path);
    bool IsNewTransfer() const;
    void SetNewTransfer(bool value);
    bool IsSkip() const;
    void SetSkip(bool value);
    std::wstring GetUploadId() const;
    void SetUploadId(const std::wstring& id);

    // Compact JSON array [{"index":n,"eTag":"..."}] of the slices with an eTag, in offset
    // order (n = start / slice size + 1); empty text when no slice has one.
    std::wstring GetPartETags() const;

private:
    CGuardedField<bool> m_newTransfer;
    CGuardedField<bool> m_skip;
    CGuardedField<CRecordText> m_dropId;
    CGuardedField<CRecordText> m_rootFolderName;
    CGuardedField<CRecordText> m_serverFilePath;
    CGuardedField<CRecordText> m_uploadId;
};

typedef boost::shared_ptr<CUploadFileInfo> CUploadFileInfoPtr;
