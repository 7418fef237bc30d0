// Makes one slice of an encrypted upload: the slice's share of the AES-256-CBC (PKCS #7)
// encryption of the whole file, written to a piece file; the chain runs on from slice
// to slice and only the last piece carries the padding.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "common/core/CCorvaneFile.h"

class CUploadFileInfo;
class CEncryptFileSlice;

class CUploadEncryptSlice {
public:
    static constexpr std::size_t READ_SIZE = 1048576;

    CUploadEncryptSlice();
    ~CUploadEncryptSlice();

    void SetEncryptKey(const unsigned char* key);
    const unsigned char* GetEncryptKey() const { return m_key; }
    void SetEncryptIV(const unsigned char* iv);
    const unsigned char* GetEncryptIV() const { return m_iv; }
    void SetEncryptFolderPath(const std::wstring& folder) { m_folder = folder; }
    std::wstring GetEncryptFolderPath() const { return m_folder; }

    // Next (or existing unsent) slice; empty when none is left or the source does not
    // open. last and existing are only ever set to true.
    boost::shared_ptr<CEncryptFileSlice> Run(const boost::shared_ptr<CUploadFileInfo>& file, bool& last,
                                             bool& existing);
    // Writes the slice's piece; false when the piece cannot be written completely.
    bool EncryptFileSlice(const unsigned char* key, boost::shared_ptr<CEncryptFileSlice>& slice, bool last);

private:
    CCorvaneFile m_source;
    std::wstring m_folder;
    unsigned char m_iv[16];
    unsigned char m_key[32];
};
