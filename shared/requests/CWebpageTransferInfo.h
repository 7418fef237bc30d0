// Upload started by a browser page.
#pragma once

#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageRequest.h"

class CWebpageTransferInfo : public CWebpageRequest<CTransferInfo> {
public:
    CWebpageTransferInfo();
    explicit CWebpageTransferInfo(const std::string& transferId);
    ~CWebpageTransferInfo() override;

    bool LoadFromParams();

    bool UseSmoothGraph() const { return m_useSmoothGraph; }
    void UseSmoothGraph(bool value) { m_useSmoothGraph = value; }

private:
    bool m_useSmoothGraph;
};

typedef boost::shared_ptr<CWebpageTransferInfo> CWebpageTransferInfoPtr;
