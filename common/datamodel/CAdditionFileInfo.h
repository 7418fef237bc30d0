// A local folder (or file) to add to a running upload, with the values of the records
// made from it. Filled completely before it is pushed; not locked.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/DataModelTypes.h"
#include "common/datamodel/FileListCallbacks.h"

class CAdditionFileInfo {
public:
    // Texts empty, plain mode, create parent folder true, flags false.
    CAdditionFileInfo();
    // Create parent folder true, slice transfer false, ids empty.
    CAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode);
    CAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode,
                      bool createParentFolder, bool sliceTransfer, const std::string& rowId,
                      const std::string& controlId);
    ~CAdditionFileInfo();
    CAdditionFileInfo(const CAdditionFileInfo&) = delete;
    CAdditionFileInfo& operator=(const CAdditionFileInfo&) = delete;

    void SetAdditionFileInfo(const std::wstring& transferUrl, const std::wstring& filePath);
    std::wstring GetTransferURL() const { return m_transferUrl; }
    std::wstring GetFilePath() const { return m_filePath; }
    eTransferMode GetTransferMode() const { return m_transferMode; }

    void SetRootFolderName(const std::wstring& name) { m_rootFolderName = name; }
    std::wstring GetRootFolderName() const { return m_rootFolderName; }
    void SetCreateParentFolder(bool value) { m_createParentFolder = value; }
    bool GetCreateParentFolder() const { return m_createParentFolder; }
    bool IsSliceTransfer() const { return m_sliceTransfer; }
    void IsSliceTransfer(bool value) { m_sliceTransfer = value; }
    bool IsCheckAnotherProcess() const { return m_checkAnotherProcess; }
    void IsCheckAnotherProcess(bool value) { m_checkAnotherProcess = value; }

    std::string GetRowID() const { return m_rowId; }
    std::string GetControlId() const { return m_controlId; }

    // The item's own 16 / 32 bytes.
    const unsigned char* GetEncryptIV() const { return m_encryptIV.data(); }
    const unsigned char* GetEncryptKey() const { return m_encryptKey.data(); }
    // Copy 16 / 32 bytes; null changes nothing.
    void SetEncryptIV(const unsigned char* iv);
    void SetEncryptKey(const unsigned char* key);

    // A JSON object adds its members (existing names take the new value); other kinds
    // change nothing.
    void SetPostData(const CDataModelWValue& value);
    CWStringMap GetPostData() const { return m_postData; }
    void SetMrtInfo(const CDataModelWValue& value);
    CWStringMap GetMrtInfo() const { return m_mrtInfo; }

    void SetExcludeFileCallback(const CExcludeFileCallback& callback) { m_excludeFileCallback = callback; }
    // False when no callback is set.
    bool CallExcludeFile(const std::wstring& url, const std::wstring& path, const std::wstring& name,
                         const std::wstring& folder, uint64_t size, std::wstring& message) const;

private:
    std::wstring m_transferUrl;
    std::wstring m_filePath;
    eTransferMode m_transferMode;
    std::wstring m_rootFolderName;
    bool m_createParentFolder;
    bool m_sliceTransfer;
    bool m_checkAnotherProcess;
    CExcludeFileCallback m_excludeFileCallback;
    std::string m_rowId;
    std::string m_controlId;
    CIVBytes m_encryptIV;
    std::array<unsigned char, DATAMODEL_KEY_SIZE> m_encryptKey;
    CWStringMap m_postData;
    CWStringMap m_mrtInfo;
};

typedef boost::shared_ptr<CAdditionFileInfo> CAdditionFileInfoPtr;
