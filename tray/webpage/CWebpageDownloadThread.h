// The download a browser page asked for: posts nothing, answers the page's state polls,
// can be paused and resumed, times out when the page stops polling, and asks the user
// about existing targets under the "confirm" rule.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tray/download/CDownloadThread.h"
#include "tray/webpage/CTrayPageJob.h"

class CWebpageDownloadTransferInfo;
class CTransferStatus;

class CWebpageDownloadThread : public CTrayPageJob<CDownloadThread, CWebpageDownloadTransferInfo> {
public:
    CWebpageDownloadThread(const boost::shared_ptr<CWebpageDownloadTransferInfo>& record,
                           const std::wstring& agentFolder, const std::wstring& databaseFolder);
    ~CWebpageDownloadThread() override;

    void Terminate(bool pause) override;
    void TransferStatus(CTransferStatus* status);

    // ---- engine callbacks ----
    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferPause(FileListPtr list) override;
    void FileTransferCompleted(FileInfoPtr file) override;
    bool DuplicateFile(FileListPtr list, FileInfoPtr file, bool& resumed, bool& cancelAll) override;
    bool LoadFromFileInfo(FileInfoPtr file) override;

    // The refused records follow the list's files.
    // The UTF-8 text of the "files" array kept for the end state of kind.
    static std::string BuildStoredFileList(const FileListPtr& list, ListKind kind, bool clearFirstCompleted,
                                           const FileListPtr& refused = FileListPtr());
    // The page's answer to a duplicate-file question, as the dialog gives it.
    bool TreatAnswer(const std::wstring& answer, const boost::shared_ptr<CFileInfo>& file, const std::wstring& partial,
                     const std::wstring& automatic, const std::string& earlier, bool& resumed, bool& cancelAll);

protected:
    void Init() override;
    void MakeKindValues() override;
    bool MakeFileList() override;
    void ExecuteTransferThread() override;
    void Entry() override;
    void ReportSetupFailure() override {}
    bool AddRunningEntry(WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a) override;
    std::string RunEndList(ListKind kind) override
    {
        return BuildStoredFileList(m_fileList, kind, false, RefusedFiles());
    }
    std::wstring RecieveDownloadFileInfo(const std::wstring& url);

private:
    void ResumeProcedure(const FileInfoPtr& file, const std::string& earlier, const std::wstring& partial,
                         bool& resumed);
    // Ends the current ask-resume wait (Terminate).
    void WakeQuestion();

    std::mutex m_duplicateLock;
    bool m_applyToAll = false;
    int m_rememberedAnswer = -1;
    std::mutex m_questionLock;
    std::shared_ptr<std::mutex> m_questionMutex;
    std::shared_ptr<std::condition_variable_any> m_questionCondition;
};
