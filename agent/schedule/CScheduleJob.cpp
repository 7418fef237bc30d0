#include "agent/schedule/CScheduleJob.h"

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/schedule/CScheduleFileNameRule.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"

template <class TBase, class TInfo>
CScheduleJob<TBase, TInfo>::CScheduleJob(const boost::shared_ptr<TInfo>& transferInfo)
    : TBase(transferInfo), m_scheduleInfo(transferInfo)
{
}

template <class TBase, class TInfo>
CScheduleJob<TBase, TInfo>::~CScheduleJob() = default;

template <class TBase, class TInfo>
std::wstring CScheduleJob<TBase, TInfo>::GetScheduleId() const
{
    return m_scheduleInfo ? m_scheduleInfo->GetScheduleId() : std::wstring();
}

template <class TBase, class TInfo>
bool CScheduleJob<TBase, TInfo>::CheckUserPermission()
{
    return false;
}

template <class TBase, class TInfo>
void CScheduleJob<TBase, TInfo>::PrepareNameRule()
{
    std::call_once(m_ruleOnce, [this]() {
        if (m_scheduleInfo->GetSpecificFile() == SPECIFIC_FILE_NAME)
            m_nameRule.reset(
                new CScheduleFileNameRule(m_scheduleInfo->GetRegularExpression(), m_scheduleInfo->GetIgnoreCase()));
    });
}

template <class TBase, class TInfo>
bool CScheduleJob<TBase, TInfo>::ExcludeFile(std::wstring url, std::wstring path, std::wstring name, std::wstring,
                                             uint64_t size, std::wstring& message)
{
    PrepareNameRule();
    return CScheduleManagerThread::Instance()->ExcludeFile(m_scheduleInfo, GetScheduleId(), url, path, name, size,
                                                           message, m_nameRule.get());
}

template <class TBase, class TInfo>
void CScheduleJob<TBase, TInfo>::InsertTransferCompletedFileDBCallback(FileInfoPtr file)
{
    CScheduleManagerThread::Instance()->InsertTransferCompletedFileDB(GetScheduleId(), file);
}

template <class TBase, class TInfo>
void CScheduleJob<TBase, TInfo>::FileTransferCompleted(FileInfoPtr file)
{
    InsertTransferCompletedFileDBCallback(file);
    TBase::FileTransferCompleted(file);
}

template <class TBase, class TInfo>
void CScheduleJob<TBase, TInfo>::Terminate(bool)
{
    this->CJobBase::Terminate(false);
}

template class CScheduleJob<CActivateTransferThread, CScheduleTransferInfo>;
template class CScheduleJob<CActivateDownloadTransferThread, CScheduleDownloadTransferInfo>;
