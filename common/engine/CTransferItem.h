// Work items of the session queue: one slice to send or fetch, or a terminate order.
//
// Items are built completely by one scheduler thread before they are queued and then
// read by the one session that took them: the accessors are not locked.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CCorvaneFile.h"

enum eTransferItemType : int32_t {
    TRANSFER_ITEM_TERMINATE = 0,
    TRANSFER_ITEM_SLICE = 1,
};

class CTransferItem {
public:
    CTransferItem();
    explicit CTransferItem(eTransferItemType type);
    virtual ~CTransferItem();

    void SetTransferItemType(eTransferItemType type) { m_type = type; }
    eTransferItemType GetTransferItemType() const { return m_type; }
    void SetUniqueId(const std::string& id) { m_uniqueId = id; }
    std::string GetUniqueId() const { return m_uniqueId; }
    void SetTransferStartOffset(uint64_t offset) { m_transferStartOffset = offset; }
    uint64_t GetTransferStartOffsset() const { return m_transferStartOffset; }
    void SetTransferEndOffset(uint64_t offset) { m_transferEndOffset = offset; }  // inclusive
    uint64_t GetTransferEndOffset() const { return m_transferEndOffset; }

private:
    eTransferItemType m_type;
    std::string m_uniqueId;
    uint64_t m_transferStartOffset;
    uint64_t m_transferEndOffset;
};

// A slice read from an open file; the item owns the descriptor and closes it when destroyed.
class CUploadTransferItem : public CTransferItem {
public:
    CUploadTransferItem();
    explicit CUploadTransferItem(eTransferItemType type);
    ~CUploadTransferItem() override;
    CUploadTransferItem(const CUploadTransferItem&) = delete;
    CUploadTransferItem& operator=(const CUploadTransferItem&) = delete;

    // Copies descriptor and path; the item then owns the descriptor.
    void SetFileHandle(const CCorvaneFile& file) { m_file = file; }
    // A copy sharing the descriptor (destroying the copy never closes it).
    CCorvaneFile GetFileHandle() const { return m_file; }

    // Positions the file at offset + delta from its start; false when the handle fails
    // (also when it is closed).
    virtual bool Seek(uint64_t offset, uint64_t delta);
    void Close();

protected:
    CCorvaneFile m_file;
};

// A slice encrypted beforehand into a piece file.
class CEncryptTransferItem : public CUploadTransferItem {
public:
    static constexpr std::size_t IV_SIZE = 16;

    CEncryptTransferItem();
    explicit CEncryptTransferItem(eTransferItemType type);
    ~CEncryptTransferItem() override;

    void SetEncryptFilePath(const std::wstring& path) { m_encryptFilePath = path; }
    std::wstring GetEncryptFilePath() const { return m_encryptFilePath; }
    void SetEncryptStartOffset(uint64_t offset) { m_encryptStartOffset = offset; }
    uint64_t GetEncryptStartOffset() const { return m_encryptStartOffset; }
    void SetEncryptEndOffset(uint64_t offset) { m_encryptEndOffset = offset; }
    uint64_t GetEncryptEndOffset() const { return m_encryptEndOffset; }
    // Copy 16 bytes in; a null pointer changes nothing.
    void SetBeginningEncryptIV(const unsigned char* iv);
    void SetEncryptIV(const unsigned char* iv);
    const unsigned char* GetBeginningEncryptIV() const { return m_beginningIV; }
    const unsigned char* GetEncryptIV() const { return m_encryptIV; }

    // Deletes the piece file when it exists, closing the handle first; errors are ignored.
    void RemoveEncryptFile();

private:
    std::wstring m_encryptFilePath;
    uint64_t m_encryptStartOffset;
    uint64_t m_encryptEndOffset;
    unsigned char m_beginningIV[IV_SIZE];
    unsigned char m_encryptIV[IV_SIZE];
};

// A slice compressed beforehand into a ".zip" piece file.
class CCompressTransferItem : public CUploadTransferItem {
public:
    CCompressTransferItem();
    explicit CCompressTransferItem(eTransferItemType type);
    ~CCompressTransferItem() override;

    void SetCompressaFilePath(const std::wstring& path) { m_compressFilePath = path; }
    std::wstring GetCompressFilePath() const { return m_compressFilePath; }
    void SetCompressStartOffset(uint64_t offset) { m_compressStartOffset = offset; }
    uint64_t GetCompressStartOffset() const { return m_compressStartOffset; }
    void SetCompressEndOffset(uint64_t offset) { m_compressEndOffset = offset; }
    uint64_t GetCompressEndOffset() const { return m_compressEndOffset; }

    // Deletes the piece file when it exists, closing the handle first; errors are ignored.
    void RemoveCompressFile();

private:
    std::wstring m_compressFilePath;
    uint64_t m_compressStartOffset;
    uint64_t m_compressEndOffset;
};

typedef boost::shared_ptr<CTransferItem> CTransferItemPtr;
typedef boost::shared_ptr<CUploadTransferItem> CUploadTransferItemPtr;
typedef boost::shared_ptr<CEncryptTransferItem> CEncryptTransferItemPtr;
typedef boost::shared_ptr<CCompressTransferItem> CCompressTransferItemPtr;
