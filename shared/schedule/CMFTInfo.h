// One stored MFT report row held in memory.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/MFTTypes.h"

class CMFTInfo {
public:
    CMFTInfo();
    ~CMFTInfo();
    CMFTInfo(const CMFTInfo&) = delete;
    CMFTInfo& operator=(const CMFTInfo&) = delete;

    void SetIndex(int index) { m_index = index; }
    int GetIndex() const { return m_index; }
    void SetMftAction(eMFTTRANSFER_ACTION action) { m_action = action; }
    eMFTTRANSFER_ACTION GetMftAction() const { return m_action; }
    void SetTransferId(const std::string& id) { m_transferId = id; }
    std::string GetTransferId() const { return m_transferId; }
    void SetContents(const std::wstring& contents) { m_contents = contents; }
    std::wstring GetContents() const { return m_contents; }
    void SetFileId(const std::string& id) { m_fileId = id; }
    std::string GetFileId() const { return m_fileId; }
    void IncRetryCount() { ++m_retryCount; }
    int GetRetryCount() const { return m_retryCount; }

    // The name the report is posted under; empty for codes without one.
    std::wstring GetMftActionToString() const;
    static std::wstring GetMftActionToString(int action);

    // One column of a stored row (UTF-8 texts). A number that does not parse leaves
    // its field unchanged; unknown columns are ignored.
    void SetValue(const std::string& column, const std::string& value);

private:
    int m_index;
    std::string m_transferId;
    eMFTTRANSFER_ACTION m_action;  // MFTTRANSFER_ACTION_START_TRANSFER until set
    std::wstring m_contents;
    std::string m_fileId;
    int m_retryCount;
};

typedef boost::shared_ptr<CMFTInfo> CMFTInfoPtr;
