// What the two browser-page jobs share over their job base (Base: the upload or the
// download base; Info: the page request): the page-visible state and its poll answer,
// the run's phases as the page sees them, the page's retry rule, the poll time-out, the
// MFT cancel report and the tray program's results. Built for the two page jobs only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CWebpageJobState.h"
#include "common/core/CorvJson.h"

class CStringTable;
class CTransferError;
class CTransferFileInfo;
class CTransferStatus;

template <class Base, class Info>
class CWebpageJob : public Base {
public:
    typedef typename Base::FileInfoListPtr FileInfoListPtr;

    // The words of the job's log lines.
    struct Names {
        const wchar_t* job;      // the class, first word of the run's DEBUG lines
        const wchar_t* run;      // the word before " Start" and " End" of the run lines
        const wchar_t* timeout;  // the poll time-out line's prefix
    };

    CWebpageJob(const boost::shared_ptr<Info>& transferInfo, const Names& names);
    ~CWebpageJob() override;

    void Init() override;
    void Entry() override;
    bool TransferErrorConfirm(CTransferError& error) override;
    // The MFT cancel report of a paused job that the page cancels.
    void CreateTransferCancelMftInfo() override;
    void TrayTransferCompleted(const std::wstring& message) override;
    void TrayTransferCancel(const std::wstring& message) override;
    void TrayTransferError(const std::wstring& message) override;
    void MakeStringTable();

    // ---- page state (the job manager and the page's polls) ----
    eWebpageTransferState GetTransferState() override { return m_page.GetTransferState(); }
    void SetTransferState(eWebpageTransferState state) { m_page.SetTransferState(state); }
    void SetStatusId(const std::wstring& id, const std::wstring& code, const std::wstring& customError)
    {
        m_page.SetStatusId(id, code, customError);
    }
    void SetTransferStatusId(eTRANSFER_STATUS_ID id) { m_page.SetTransferStatusId(id); }
    // Writes the poll answer (UTF-8 JSON) into text; gives the state read at its start.
    eWebpageTransferState GetWebpageTransferState(std::string& text) override;
    // The engine's status callback: the poll time-out.
    void CheckTimeout(CTransferStatus* status);
    bool SetCheckEraseThreadEvent(bool ended) override { return m_page.SetCheckEraseThreadEvent(ended); }
    bool SetEnableEraseTransferThread(bool saw) override { return m_page.SetEnableEraseTransferThread(saw); }
    // The page sees the transfer running; the page's domain row is written then.
    bool TransferStart() override;
    // The run's ends as the page sees them (EndRun in the end's state).
    void TransferCompleted(FileInfoListPtr fileList) override;
    void TransferCancel(FileInfoListPtr fileList) override;
    void TransferError(FileInfoListPtr fileList) override;
    void TransferPause(FileInfoListPtr fileList);

protected:
    // The files text ({"files":[...]}) of the list in a state; live: while the run goes on.
    virtual std::wstring FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state, bool live) = 0;
    // Whether the shown speed is smoothed (a setting of upload pages).
    virtual bool UseSmoothGraph() const { return false; }
    // Queues the job's terminate item with the job manager (the poll time-out).
    virtual void PushPageTerminate() = 0;
    // One end of the run: complete, cancel, error or pause.
    virtual void EndRun(const FileInfoListPtr& fileList, eWebpageTransferState state) = 0;
    // The settings both page kinds take from the request: the socket time-outs, and no
    // client, server or store I/O for a virtual transfer.
    void ApplyPageSettings();
    // The page's domain row: the request's files, resumable from the page.
    void RecordDomainRow();
    // Keeps the text of the request's files that the domain row takes, so that the parsed
    // request can go.
    void KeepDomainFiles();
    // The end members of a file's item in the files text of a state: "firstTransferCompleted"
    // once the run has ended (the mark then leaves the file, and its row unless the run
    // completed), the times of a completed file, else the error of a failed one.
    void AddFileEnd(WValue& item, CTransferFileInfo& file, eWebpageTransferState state, bool completed, bool failed,
                    WAllocator& allocator);

    boost::shared_ptr<Info> m_webpageInfo;
    CWebpageJobState m_page;
    std::shared_ptr<CStringTable> m_stringTable;

private:
    // A stop before the run: the page's end state, and the erase item unless paused; true
    // when the job thread ends here.
    bool EndBeforeRun();

    const Names m_names;
    std::string m_domainFiles;  // set by the job thread before the first run's engine starts
    bool m_domainFilesKept;
    std::mutex m_pollLock;         // polls of one job may run at once
    uint64_t m_lastTransferBytes;  // guarded by m_pollLock
    uint64_t m_lastShownSpeed;     // guarded by m_pollLock
};
