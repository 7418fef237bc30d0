// One command of a job manager's queue: a kind and, for most kinds, the
// request record it concerns. Copies share the record.
#pragma once

#include <boost/shared_ptr.hpp>

#include "shared/requests/TransferInfoTypes.h"

class CTransferBaseInfo;

class CActivateTransferItem {
public:
    // AllTerminateActivateTransfer, no record.
    CActivateTransferItem() = default;
    explicit CActivateTransferItem(eActivateTransferType type) : m_activateTransferType(type) {}
    CActivateTransferItem(eActivateTransferType type, boost::shared_ptr<CTransferBaseInfo> transferInfo)
        : m_activateTransferType(type), m_transferInfo(std::move(transferInfo))
    {
    }

    eActivateTransferType GetActivateTransferType() const { return m_activateTransferType; }
    void SetActivateTransferType(eActivateTransferType type) { m_activateTransferType = type; }
    boost::shared_ptr<CTransferBaseInfo> GetTransferInfo() const { return m_transferInfo; }
    void SetTransferInfo(boost::shared_ptr<CTransferBaseInfo> transferInfo)
    {
        m_transferInfo = std::move(transferInfo);
    }

private:
    eActivateTransferType m_activateTransferType = AllTerminateActivateTransfer;
    boost::shared_ptr<CTransferBaseInfo> m_transferInfo;
};
