// Download record of the decompress mode; adds nothing to CDownloadFileInfo.
#pragma once

#include "common/datamodel/CDownloadFileInfo.h"

class CDecompressFileInfo : public CDownloadFileInfo {
public:
    CDecompressFileInfo();
    ~CDecompressFileInfo() override;
};

typedef boost::shared_ptr<CDecompressFileInfo> CDecompressFileInfoPtr;
