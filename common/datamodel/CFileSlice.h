// Record of one slice of a file: its inclusive byte range, counters, flags, times, eTag.
// Its fields share the slice's one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "common/datamodel/CGuardedField.h"
#include "common/datamodel/CRecordText.h"
#include "common/datamodel/DataModelTypes.h"

// Created directly into a shared pointer of the most derived class; never copied.
class CFileSlice {
public:
    CFileSlice();
    virtual ~CFileSlice();
    CFileSlice(const CFileSlice&) = delete;
    CFileSlice& operator=(const CFileSlice&) = delete;

    // Loads one column of a stored slice row (see CFileInfo::SetValue).
    virtual void SetValue(const char* column, const char* value, std::size_t length);
    void SetValue(const char* column, const char* value);

    uint64_t GetTransferStartOffset() const;
    void SetTransferStartOffset(uint64_t offset);
    uint64_t GetTransferEndOffset() const;  // inclusive
    void SetTransferEndOffset(uint64_t offset);

    int64_t GetTotalTransferBytes() const;
    void SetTotalTransferBytes(int64_t bytes);
    void IncTotalTransferBytes(int64_t bytes);
    void DecTotalTransferBytes(int64_t bytes);
    int64_t GetTransferBytes() const;
    void SetTransferBytes(int64_t bytes);
    void IncTransferBytes(int64_t bytes);
    void DecTransferBytes(int64_t bytes);

    bool IsCreationComplete() const;
    void SetCreationComplete(bool value);
    bool IsTransferStart() const;
    void SetTransferStart(bool value);
    bool IsTransferCompleted() const;
    void SetTransferCompleted(bool value);

    boost::posix_time::ptime GetStartTransferTime() const;
    void SetStartTransferTime(const boost::posix_time::ptime& time);
    boost::posix_time::ptime GetEndTransferTime() const;
    void SetEndTransferTime(const boost::posix_time::ptime& time);

    std::wstring GetETag() const;
    void SetETag(const std::wstring& eTag);
    std::wstring GetPreSignedUrl() const;
    void SetPreSignedUrl(const std::wstring& url);

protected:
    mutable CRecordMutex m_lock;  // guards every CGuardedField of the slice and its subclasses

private:
    CGuardedField<bool> m_creationComplete;
    CGuardedField<bool> m_transferStart;
    CGuardedField<bool> m_transferCompleted;
    CGuardedField<uint64_t> m_transferStartOffset;
    CGuardedField<uint64_t> m_transferEndOffset;
    CGuardedField<int64_t> m_totalTransferBytes;
    CGuardedField<int64_t> m_transferBytes;
    CGuardedField<boost::posix_time::ptime> m_startTransferTime;
    CGuardedField<boost::posix_time::ptime> m_endTransferTime;
    CGuardedField<CRecordText> m_eTag;
    CGuardedField<CRecordText> m_preSignedUrl;
};

typedef boost::shared_ptr<CFileSlice> CFileSlicePtr;
