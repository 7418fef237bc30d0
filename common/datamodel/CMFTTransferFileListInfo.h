// MFT report of a transfer's file list (action 6).
#pragma once

#include <cstdint>

#include "common/datamodel/CMFTTransferInfo.h"

class CFileInfoList;

class CMFTTransferFileListInfo : public CMFTTransferInfo {
public:
    CMFTTransferFileListInfo();
    ~CMFTTransferFileListInfo() override;

    // Makes a new list of CTransferFileInfo records, one per "FileList" object. The
    // encrypted sizes are not in the text, so the loaded "TotalFileSize" is kept and
    // written again until another list is set.
    bool LoadFromJson(const CDataModelWValue& value) override;
    // Needs the file list; without one "FileList" is empty.
    void CreateString() override;

    void SetFileInfoList(const boost::shared_ptr<CFileInfoList>& list);
    boost::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }

private:
    boost::shared_ptr<CFileInfoList> m_fileInfoList;
    bool m_hasLoadedTotalFileSize;
    uint64_t m_loadedTotalFileSize;
};

typedef boost::shared_ptr<CMFTTransferFileListInfo> CMFTTransferFileListInfoPtr;
