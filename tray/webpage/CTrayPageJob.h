// What the web-page download and upload share on top of their kind (Kind, a download or
// upload job; Info, its page request record): the page side of CTrayTransferJob, the page
// poll's answer, the start, pause and status-id handlers, the page's settings and strings,
// and the ends of a run that its engine did not end.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"
#include "tray/jobs/CTrayPageState.h"

class CFileInfo;
class CTransferError;

template <class Kind, class Info>
class CTrayPageJob : public Kind, public CTrayPageState {
public:
    using typename Kind::FileListPtr;

    CTrayPageJob(const boost::shared_ptr<Info>& record, const std::wstring& agentFolder,
                 const std::wstring& databaseFolder);

    void SendEraseTransferThreadEvent() override;
    int GetWebpageTransferState(std::string& text) override;
    int GetTransferState() override { return PageState(); }
    bool IsNeedRetryTransfer() override { return m_needRetry; }
    void IsNeedRetryTransfer(bool value) override { m_needRetry = value; }
    bool SetEnableEraseTransferThread(bool consent) override { return ConsentToErase(consent); }

    bool TransferStart() override;
    virtual void TransferPause(FileListPtr list) = 0;
    bool TransferErrorConfirm(CTransferError& error) override;

protected:
    void Init() override;
    void MakeKindValues() override;
    void MakeStringTable();
    // The start of Entry: running, then the settings and strings; false (the job ended with
    // EndStoppedEntry) when it was stopped already.
    bool BeginEntry();
    boost::shared_ptr<Info> Record() const;
    // Frees the record's request text once the file list is made.
    void ReleaseRequestText();

    // The engine's pause and status-id callbacks (the engine holds the job weakly).
    void InstallPageCallbacks(const boost::shared_ptr<typename Kind::EngineType>& engine);
    // A file's entry in a running poll; false for a file of another kind.
    virtual bool AddRunningEntry(WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a) = 0;
    // The poll's counters before they are answered (under the retry-time lock).
    virtual void AdjustPollCounters(PollCounters&) {}
    // The stored list of a run that its engine did not end.
    virtual std::string RunEndList(ListKind kind) = 0;
    // The end of Entry for a job stopped before its settings were made: the page gets the
    // cancel list and state.
    void EndStoppedEntry();
    // The end of Entry after the run: a run that its engine did not end shows the page a
    // pause, a cancel (stopped) or an error; the job goes unless it is paused.
    void EndEntry();

    // The most bytes a poll has seen in this run (under m_retryTimeLock).
    uint64_t m_highWater = 0;
};
