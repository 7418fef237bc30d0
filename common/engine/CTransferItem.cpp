#include "common/engine/CTransferItem.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/core/CorvUtility.h"

namespace {

// Deletes path when it exists; the handle is closed first. Errors are ignored.
void RemovePiece(const std::wstring& path, CCorvaneFile& file)
{
    const std::string narrow = WideToUtf8(path);
    if (narrow.empty())
        return;
    struct stat info;
    if (::lstat(narrow.c_str(), &info) != 0)
        return;
    if (file.IsOpen())
        file.Close();
    ::unlink(narrow.c_str());
}

}  // namespace

CTransferItem::CTransferItem() : CTransferItem(TRANSFER_ITEM_SLICE) {}

CTransferItem::CTransferItem(eTransferItemType type) : m_type(type), m_transferStartOffset(0), m_transferEndOffset(0) {}

CTransferItem::~CTransferItem() = default;

CUploadTransferItem::CUploadTransferItem() : CTransferItem(TRANSFER_ITEM_SLICE) {}

CUploadTransferItem::CUploadTransferItem(eTransferItemType type) : CTransferItem(type) {}

CUploadTransferItem::~CUploadTransferItem() { Close(); }

bool CUploadTransferItem::Seek(uint64_t offset, uint64_t delta)
{
    if (!m_file.IsOpen())
        return false;
    return m_file.Seek(offset + delta, SEEK_SET) != -1;
}

void CUploadTransferItem::Close()
{
    if (m_file.IsOpen())
        m_file.Close();
}

CEncryptTransferItem::CEncryptTransferItem() : CEncryptTransferItem(TRANSFER_ITEM_SLICE) {}

CEncryptTransferItem::CEncryptTransferItem(eTransferItemType type)
    : CUploadTransferItem(type), m_encryptStartOffset(0), m_encryptEndOffset(0)
{
    std::memset(m_beginningIV, 0, IV_SIZE);
    std::memset(m_encryptIV, 0, IV_SIZE);
}

CEncryptTransferItem::~CEncryptTransferItem() = default;

void CEncryptTransferItem::SetBeginningEncryptIV(const unsigned char* iv)
{
    if (iv)
        std::memcpy(m_beginningIV, iv, IV_SIZE);
}

void CEncryptTransferItem::SetEncryptIV(const unsigned char* iv)
{
    if (iv)
        std::memcpy(m_encryptIV, iv, IV_SIZE);
}

void CEncryptTransferItem::RemoveEncryptFile() { RemovePiece(m_encryptFilePath, m_file); }

CCompressTransferItem::CCompressTransferItem() : CCompressTransferItem(TRANSFER_ITEM_SLICE) {}

CCompressTransferItem::CCompressTransferItem(eTransferItemType type)
    : CUploadTransferItem(type), m_compressStartOffset(0), m_compressEndOffset(0)
{
}

CCompressTransferItem::~CCompressTransferItem() = default;

void CCompressTransferItem::RemoveCompressFile() { RemovePiece(m_compressFilePath, m_file); }
