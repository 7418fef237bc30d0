#include "agent/schedule/CSendJob.h"

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/traylink/CCorvIotTrayManager.h"

template <class TBase>
CSendJob<TBase>::~CSendJob() = default;

template <class TBase>
void CSendJob<TBase>::Init()
{
    TBase::Init();
    SetTransferStartError(false);
    m_removeTransferInfoDB = true;
    m_trayLost = false;
}

template <class TBase>
bool CSendJob<TBase>::GetTransferStartError()
{
    std::lock_guard<std::mutex> lock(m_startErrorMutex);
    return m_transferStartError;
}

template <class TBase>
void CSendJob<TBase>::SetTransferStartError(bool error)
{
    std::lock_guard<std::mutex> lock(m_startErrorMutex);
    m_transferStartError = error;
}

template <class TBase>
bool CSendJob<TBase>::StartRun()
{
    this->SetRunning(true);
    if (this->IsTerminate()) {
        this->SetRunning(false);
        this->PushEraseTransferThreadEvent();
        return false;
    }
    this->RunCheckExistTrayThread();
    this->CheckUserPermission();
    this->MakePropertyData();
    return true;
}

template <class TBase>
void CSendJob<TBase>::NotExistTray()
{
    if (CCorvIotTrayManager::Instance()->IsExitTray() || this->IsTerminate())
        return;
    m_trayLost = true;
    this->SetTransferErrorMark(true);
    this->PushTermainteEvent();
}

template class CSendJob<CActivateTransferThread>;
template class CSendJob<CActivateDownloadTransferThread>;
