// File record with the state of its transfer and its slices, keyed by start offset.
//
// Lock order: the slice map, then the record's own lock or one slice's lock at a time; the
// record's lock is never held while a slice is asked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "common/datamodel/CFileInfo.h"

class CFileSlice;

class CTransferFileInfo : public CFileInfo {
public:
    typedef boost::shared_ptr<CFileSlice> CFileSlicePtr;
    typedef std::map<uint64_t, CFileSlicePtr> FileSliceMap;

    CTransferFileInfo();
    ~CTransferFileInfo() override;

    using CFileInfo::SetValue;
    void SetValue(const char* column, const char* value, std::size_t length) override;

    // Adds the slice under its start offset; an existing slice at that offset is kept.
    virtual void InsertFileSlices(const CFileSlicePtr& slice);
    // Re-arms both hints and makes every slice that is not moved available again.
    virtual void InitFileSliceCreationCompleted();
    // Clears the flags of a failed attempt.
    virtual void PrepareRetryTransfer();

    // Resets the file for a transfer from the beginning and removes every slice.
    void Clear();

    std::wstring GetNewFileName() const;
    void SetNewFileName(const std::wstring& name);
    std::wstring GetFolderName() const;
    void SetFolderName(const std::wstring& name);

    int64_t GetSliceSize() const;
    void SetSliceSize(int64_t size);

    uint64_t GetTransferBytes() const;
    void SetTransferBytes(uint64_t bytes);
    void IncTransferBytes(uint64_t bytes);  // wraps
    void DecTransferBytes(uint64_t bytes);  // wraps

    std::wstring GetServerHost() const;
    void SetServerHost(const std::wstring& value);
    std::wstring GetServerId() const;
    void SetServerId(const std::wstring& value);
    std::wstring GetServerGroupId() const;
    void SetServerGroupId(const std::wstring& value);
    std::wstring GetServerLatitude() const;
    void SetServerLatitude(const std::wstring& value);
    std::wstring GetServerLongitude() const;
    void SetServerLongitude(const std::wstring& value);

    bool IsCreatingFileSlice() const;
    void SetCreatingFileSlice(bool value);
    bool IsCreationSliceCompleted() const;
    void SetCreationSliceCompleted(bool value);
    // Marks the file held for slice creation when no worker holds it and its slices are not
    // all made, judged and marked in one step; false otherwise. The holder sets the second
    // mark before it lets the file go.
    bool TakeForSliceCreation();
    bool IsShouldTransferPass() const;
    void IsShouldTransferPass(bool value);
    bool IsTransferStart() const;
    void SetTransferStart(bool value);
    bool IsTransferCompleted() const;
    void SetTransferCompleted(bool value);
    bool IsGetFileInfoCompleted() const;
    void SetGetFileInfoCompleted(bool value);
    bool IsSignalAttachFileCompleted() const;
    void SetSignalAttachFileCompleted(bool value);
    bool IsTransferCancel() const;
    void SetTransferCancel(bool value);
    bool IsTransferError() const;
    void SetTransferError(bool value);

    bool IsTransferPass() const;
    // Stores value; returns value when the flag was false before, false when it was already
    // true. So only the first call that passes the file gets true.
    bool IsTransferPass(bool value);

    bool IsConfirmError() const;
    // Stores value and returns the previous value.
    bool IsConfirmError(bool value);

    bool IsSendMFTStartedFile() const;
    void SetSendMFTStartedFile(bool value);
    bool IsSendMFTCompletedFile() const;
    void SetSendMFTCompletedFile(bool value);

    void SetExistNotTransferFileSlice(bool value);
    void SetSearchNextTransferStartOffset(bool value);

    boost::posix_time::ptime GetStartTransferTime() const;
    void SetStartTransferTime(const boost::posix_time::ptime& time);
    boost::posix_time::ptime GetStartFileTransferTime() const;
    void SetStartFileTransferTime(const boost::posix_time::ptime& time);
    boost::posix_time::time_duration GetTotalTransferTime() const;
    void SetTotalTransferTime(const boost::posix_time::time_duration& duration);
    boost::posix_time::time_duration GetFileTransferTime() const;
    void SetFileTransferTime(const boost::posix_time::time_duration& duration);

    CWStringMap GetCustomValue() const;
    std::wstring GetCustomValue(const std::wstring& key) const;
    std::size_t GetCustomValueSize() const;
    std::string GetCustomValueToString() const;
    // A JSON object adds its members; text that is not JSON is kept under "customValue";
    // empty text and a JSON array change nothing.
    void SetCustomValue(const std::wstring& text);
    void ClearCustomValue();

    std::wstring GetErrorCode() const;
    void SetErrorCode(const std::wstring& value);
    std::wstring GetErrorMessage() const;
    void SetErrorMessage(const std::wstring& value);
    std::wstring GetErrorTitle() const;
    void SetErrorTitle(const std::wstring& value);

    bool IsFirstTransferCompleted() const;
    void IsFirstTransferCompleted(bool value);

    // Slice map.
    void EraseFileSlice(uint64_t start);
    // Erases every slice that starts at start or later.
    void EraseFileSlicesFrom(uint64_t start);
    // Drops every slice of a file that is complete: what the file moved stays counted in the
    // record, its slices are no longer needed.
    void ReleaseFileSlices();
    int GetFileSliceCount() const;
    // The i-th slice in offset order; null when out of range.
    CFileSlicePtr GetFileSliceFromIndex(int i) const;
    CFileSlicePtr GetFileSliceFromStartOffset(uint64_t start) const;
    // A slice that exists but is neither moved nor handed out; the walk stops at the first gap
    // (a missing start counts as a gap).
    CFileSlicePtr GetNextTransferFileSlice(bool force);
    // Start of the next slice to create: 0 for no slices or a gap at the start, the end of the
    // slice before the first gap + 1, or the last end + 1.
    uint64_t GetNextTransferStartOffset();
    // Whether every slice exists and is created or moved (an empty file has one slice).
    bool CheckCreateSliceComplete() const;
    // True exactly once per attempt, when all slices exist and are moved.
    bool CheckSignalAttachFileCompleted();
    // Claims a completion signalled before this attempt (a stored record whose slices were all
    // moved): true once, and the slices are marked all made; false once they are marked, so
    // never after CheckSignalAttachFileCompleted's winner.
    bool ClaimSignalledAttachFileCompleted();
    bool IsTransferCompletedAllFileSlice() const;
    // Restarts every slice from nothing and takes their bytes off the file.
    void InitFileSlice();

protected:
    // The slice maps exist while the file has slices (made with the first one).
    struct SSliceMaps {
        FileSliceMap all;
        FileSliceMap pendingWrite;    // download slices whose data the writer still takes
        FileSliceMap pendingDecrypt;  // decrypt slices not yet moved
    };

    // Clear without taking the slice-map lock, which the caller holds exclusively; returns
    // the slice maps, for the caller to drop after the lock.
    std::unique_ptr<SSliceMaps> ClearLocked();
    // The caller holds the slice-map lock: shared to read, exclusively to make the maps.
    const FileSliceMap& SlicesLocked() const;
    SSliceMaps& MapsLocked();
    // Base walk of InitFileSliceCreationCompleted; the caller holds the slice-map lock exclusively.
    void InitFileSliceCreationCompletedLocked();

    mutable CRecordMutex m_sliceMapMutex;
    std::unique_ptr<SSliceMaps> m_sliceMaps;  // guarded by m_sliceMapMutex

    CGuardedField<CRecordText> m_newFileName;
    CGuardedField<CRecordText> m_folderName;
    CGuardedField<int64_t> m_sliceSize;
    CGuardedField<uint64_t> m_transferBytes;
    CGuardedField<CRecordText> m_serverHost;
    CGuardedField<CRecordText> m_serverId;
    CGuardedField<CRecordText> m_serverGroupId;
    CGuardedField<CRecordText> m_serverLatitude;
    CGuardedField<CRecordText> m_serverLongitude;
    CGuardedField<bool> m_creatingFileSlice;
    CGuardedField<bool> m_creationSliceCompleted;
    CGuardedField<bool> m_shouldTransferPass;
    CGuardedField<bool> m_transferStart;
    CGuardedField<bool> m_transferCompleted;
    CGuardedField<bool> m_getFileInfoCompleted;
    CGuardedField<bool> m_signalAttachFileCompleted;
    CGuardedField<bool> m_transferCancel;
    CGuardedField<bool> m_transferError;
    CGuardedField<bool> m_transferPass;
    CGuardedField<bool> m_confirmError;
    CGuardedField<bool> m_sendMFTStartedFile;
    CGuardedField<bool> m_sendMFTCompletedFile;
    CGuardedField<bool> m_existNotTransferFileSlice;
    CGuardedField<bool> m_searchNextTransferStartOffset;
    CGuardedField<bool> m_firstTransferCompleted;
    CGuardedField<MapPtr> m_customValue;
    CGuardedField<boost::posix_time::ptime> m_startTransferTime;
    CGuardedField<boost::posix_time::ptime> m_startFileTransferTime;
    CGuardedField<boost::posix_time::time_duration> m_totalTransferTime;
    CGuardedField<boost::posix_time::time_duration> m_fileTransferTime;
    CGuardedField<CRecordText> m_errorCode;
    CGuardedField<CRecordText> m_errorMessage;
    CGuardedField<CRecordText> m_errorTitle;
};

typedef boost::shared_ptr<CTransferFileInfo> CTransferFileInfoPtr;
