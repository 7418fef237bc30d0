// The agent's job for one upload that a browser page started on /webpage. It runs the
// upload engine like the upload base but posts no results, progress or file list: it keeps
// a page-visible state that the page polls, records the page's domain row (its resume
// list) while the upload can be resumed, cancels itself when the page stops polling, and
// is erased by the handshake of its end and the page's poll of it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/CWebpageJobState.h"

class CStringTable;
class CWebpageTransferInfo;

class CWebpageUploadTransferThread : public CActivateTransferThread {
public:
    explicit CWebpageUploadTransferThread(const boost::shared_ptr<CWebpageTransferInfo>& transferInfo);
    ~CWebpageUploadTransferThread() override;

    void Init() override;
    bool LoadFromFileInfo(FileInfoPtr file) override;
    bool CheckUserPermission() override;
    void MakePropertyData() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    bool TransferStart() override;
    void TransferCompleted(FileInfoListPtr fileList) override;
    void TransferCancel(FileInfoListPtr fileList) override;
    void TransferError(FileInfoListPtr fileList) override;
    void TransferPause(FileInfoListPtr fileList);
    bool TransferErrorConfirm(CTransferError& error) override;

    void MakeStringTable();
    // The MFT cancel report of a paused job that the page cancels.
    void CreateTransferCancelMftInfo() override;
    void TrayTransferCompleted(const std::wstring& message) override;
    void TrayTransferCancel(const std::wstring& message) override;
    void TrayTransferError(const std::wstring& message) override;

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

private:
    void EndHandler(const FileInfoListPtr& fileList, eWebpageTransferState state);
    void RecordDomainRow();
    std::wstring FilesJson(const FileInfoListPtr& fileList, eWebpageTransferState state, bool live);

    boost::shared_ptr<CWebpageTransferInfo> m_webpageInfo;
    CWebpageJobState m_page;
    std::mutex m_pollLock;         // polls of one job may run at once
    uint64_t m_lastTransferBytes;  // guarded by m_pollLock
    uint64_t m_lastShownSpeed;     // guarded by m_pollLock
    std::shared_ptr<CStringTable> m_stringTable;
};

typedef std::shared_ptr<CWebpageUploadTransferThread> CWebpageUploadTransferThreadPtr;
