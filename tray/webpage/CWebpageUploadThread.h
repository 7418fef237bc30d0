// The upload a browser page asked for: posts nothing but its per-file reports, answers the
// page's state polls, can be paused and resumed and times out when the page stops polling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tray/upload/CUploadThread.h"
#include "tray/webpage/CTrayPageJob.h"

class CWebpageTransferInfo;

class CWebpageUploadThread : public CTrayPageJob<CUploadThread, CWebpageTransferInfo> {
public:
    CWebpageUploadThread(const boost::shared_ptr<CWebpageTransferInfo>& record, const std::wstring& agentFolder,
                         const std::wstring& databaseFolder);

    void TransferCompleted(FileListPtr list) override;
    void TransferCancel(FileListPtr list) override;
    void TransferError(FileListPtr list) override;
    void TransferPause(FileListPtr list) override;
    void TransferStatus(CTransferStatus* status) override;
    bool LoadFromFileInfo(FileInfoPtr file) override;

    static std::string BuildStoredFileList(const FileListPtr& list, ListKind kind);
    // The speed a poll reports: smoothed against the last reported one when asked.
    static uint64_t SmoothSpeed(uint64_t speed, uint64_t last, bool smooth);

protected:
    void Init() override;
    bool MakeFileList() override;
    void ExecuteTransferThread(bool waitMft) override;
    void Entry() override;
    bool AddRunningEntry(WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a) override;
    // The speed smoothed against the last one (when the page asks for it).
    void AdjustPollCounters(PollCounters& counters) override;
    std::string RunEndList(ListKind kind) override { return BuildStoredFileList(m_fileList, kind); }

private:
    uint64_t m_lastSpeed = 0;  // polls only (under the manager's map lock)
};
