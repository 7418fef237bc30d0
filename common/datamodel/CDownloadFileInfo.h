// Record of one file received into a partial ".cvn" file that takes its final name when complete.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/core/CCorvaneFile.h"
#include "common/datamodel/CTransferFileInfo.h"

class CDownloadFileSlice;

class CDownloadFileInfo : public CTransferFileInfo {
public:
    typedef boost::shared_ptr<CDownloadFileSlice> CDownloadFileSlicePtr;

    CDownloadFileInfo();
    ~CDownloadFileInfo() override;  // does not close the partial file: owners call CloseFile

    using CTransferFileInfo::SetValue;
    // Also "createdSliceSize", "firstSchedule" and "corvaneFileName".
    void SetValue(const char* column, const char* value, std::size_t length) override;
    // Also queues a slice that is not moved for the writer.
    void InsertFileSlices(const CFileSlicePtr& slice) override;
    // Base retry, then clears send download start and the handle position.
    void PrepareRetryTransfer() override;
    // Next pending slice with queued received data, or null; drops done slices from the
    // pending map on the way.
    virtual CDownloadFileSlicePtr GetDownloadFileSlice();

    // Base Clear, then the scheduling flags, queued buffers and the pending map.
    void Clear();

    bool GetFirstSchedule() const;
    void SetFirstSchedule(bool value);
    bool IsSendDownloadStart() const;
    void IsSendDownloadStart(bool value);
    bool IsSendDownloadFileInfo() const;
    void IsSendDownloadFileInfo(bool value);
    std::wstring GetDownloadPath() const;
    void SetDownloadPath(const std::wstring& path);
    std::wstring GetCorvaneFileName() const;
    void SetCorvaneFileName(const std::wstring& name);
    std::wstring GetIntegrityValue() const;
    void SetIntegrityValue(const std::wstring& value);
    bool IsExecute() const;
    void SetExecute(bool value);
    bool IsCompletelySliceSize() const;
    void SetCompletelySliceSize(bool value);
    uint64_t GetCreatedSliceSize() const;
    void SetCreatedSliceSize(uint64_t size);
    uint64_t GetFileHandlePos() const;
    void SetFileHandlePos(uint64_t pos);

    // Partial-file handle. The partial file is created with mode 0600.
    bool OpenFile(const std::wstring& path);
    bool CloseFile();
    bool Truncate(uint64_t size);
    bool IsOpenFile() const;
    // A copy sharing the descriptor; only CloseFile closes it.
    CCorvaneFile GetFileHandle() const;

    // Partial-file name = new file name + suffix.
    void CreateCorvaneFileName(const std::wstring& suffix);
    // Download path / folder name (when set) / file name.
    std::wstring GetOriginalFilePath() const;
    // Download path / folder name / new file name; empty without a new file name.
    std::wstring GetDownloadFullPath() const;
    // Download path / folder name / partial-file name; empty without a partial-file name.
    std::wstring GetCorvaneFilePath() const;

    void ClearDownloadBuffer();
    // Every slice has pushed all its data or is moved; true without slices.
    bool CheckPushDownloadBufferComplete() const;
    // The resume JSON posted as "_resumeInfo"; empty text without slices.
    std::wstring GetResumeDownloadFileInfo(const std::wstring& transferId) const;

protected:
    // Parts of Clear and InsertFileSlices; the caller holds the slice-map lock exclusively.
    void ClearDownloadBufferLocked();
    void ClearDownloadFlags();
    // The first slice of pending that take accepts; the completed ones met before it leave
    // pending. The caller holds the slice-map lock exclusively.
    static CFileSlicePtr FirstPendingSlice(FileSliceMap& pending, bool (*take)(const CFileSlicePtr& slice));

    CGuardedField<bool> m_firstSchedule;
    CGuardedField<bool> m_sendDownloadStart;
    CGuardedField<bool> m_sendDownloadFileInfo;
    CGuardedField<bool> m_execute;
    CGuardedField<bool> m_completelySliceSize;
    CGuardedField<CRecordText> m_downloadPath;
    CGuardedField<CRecordText> m_corvaneFileName;
    CGuardedField<CRecordText> m_integrityValue;
    CGuardedField<uint64_t> m_createdSliceSize;
    CGuardedField<uint64_t> m_fileHandlePos;
    // The partial file's handle has a lock of its own, held over the calls on it.
    mutable std::mutex m_fileHandleMutex;
    CCorvaneFile m_fileHandle;  // guarded by m_fileHandleMutex
};

typedef boost::shared_ptr<CDownloadFileInfo> CDownloadFileInfoPtr;
