// /upload: the agent as a receiving transfer server. Senders ask for its limits
// (getServerInfo), measure throughput (speedCheck), announce each file (getFileInfo),
// send slices (attachFile, written while the body is read), close each file
// (attachFileCompleted: sizes, decryption, digests) and may ask it to open a received
// file (execute, this machine's own callers only). Every path a request names must stay under the
// destination folder ("dest_path" of "server.conf"); without one nothing is written.
// Base of the relay module, which keeps Parsing, Execute and GetWrittenSize.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvReceiveModule.h"
#include "common/core/CPropertyDataBase.h"  // eDuplicationFile

// Custom error of a folder or save path that leaves the destination folder.
inline constexpr const wchar_t* PATH_OUTSIDE_ERROR = L"1003";
inline constexpr const wchar_t* PATH_OUTSIDE_ERROR_MESSAGE = L"Invalid save path";

class CCorvServerModule : public CCorvReceiveModule {
public:
    // Largest file sent whole with getFileInfo (it is held in memory until the body ends).
    static constexpr unsigned long long MAX_WHOLE_FILE_SIZE = 64ull * 1024 * 1024;
    // The file-part header of attachFile and getFileInfo must complete within this many
    // buffered bytes once its Content-Disposition line has arrived.
    static constexpr unsigned long long MAX_FILE_HEADER_SIZE = 64 * 1024;
    // Digests and decryption read in blocks of this size.
    static constexpr int DIGEST_BLOCK_SIZE = 20480;

    CCorvServerModule(const std::wstring& destPath, int64_t clientMaxBodySize);
    CCorvServerModule(const std::wstring& destPath, int64_t clientMaxBodySize, const std::wstring& latitude,
                      const std::wstring& longitude);
    ~CCorvServerModule() override;

    bool Parsing(char* data, unsigned long long length) override;
    // Every action: other machines' agents; execute: this machine's callers.
    static const local_actions::ActionTable<CCorvServerModule>& Actions();
    // Leaves the action's answer as the result; false (the failure answer) when it is refused.
    bool Run(const local_actions::ActionCall& call);

    virtual std::wstring GetServerInfo();
    virtual std::wstring SpeedCheck();
    virtual std::wstring GetFileInfo();
    std::wstring AttachFile() override;
    std::wstring AttachFileCompleted() override;
    virtual bool WriteFile();
    virtual bool WriteFile(char* data, unsigned long long length);
    std::wstring Execute() override;

    std::wstring SetCustomError(const std::wstring& code, const std::wstring& message, const std::wstring& detail,
                                bool confirm, bool cancel) const;
    uint64_t GetWrittenSize() const;
    void SetClientMaxBodySize(int64_t size) { m_clientMaxBodySize = size; }
    int64_t GetClientMaxBodySize() const { return m_clientMaxBodySize; }

    std::wstring RenameFile(const std::wstring& folder, const std::wstring& name, bool zip, eDuplicationFile rule,
                            bool keepName);
    // Decrypts the received file in place; the encrypted copy stays as path + ".cvnen"
    // unless removeEncrypted. A failure leaves the encrypted file under its own name.
    bool DecryptFile(const std::wstring& path, bool removeEncrypted);
    // Writes the pending body to path (under the destination folder) at offset, at most
    // length bytes.
    bool WriteFile(const std::wstring& path, uint64_t offset, uint64_t length);
    void IncWrittenSize(uint64_t n);

    // The destination folder as given, resolved: empty when it is not an existing folder
    // (then nothing may be written).
    std::string DestinationRoot() const;
    // path (made absolute, "\" as "/") resolved without "." and ".." and checked to lie
    // under the destination folder, also through existing symbolic links; empty otherwise.
    std::string InsidePath(const std::wstring& path) const;

protected:
    std::wstring m_destPath;
    int64_t m_clientMaxBodySize;
    bool m_isFilePart;
    mutable std::shared_mutex m_writtenSizeMutex;
    uint64_t m_writtenSize;
    std::wstring m_latitude;
    std::wstring m_longitude;

    static std::mutex m_existFileMutex;

private:
    // The slice fields of a write step, read and checked once per request.
    struct SliceTarget {
        bool prepared = false;
        bool ok = false;
        bool disableIO = false;
        std::string path;  // resolved, under the destination folder
        uint64_t start = 0;
        uint64_t limit = 0;  // bytes this request may store: slice length, capped by the file size
        uint64_t fileSize = 0;
        bool emptyFile = false;  // nothing to store
    };
    bool CheckReceiver();
    bool PrepareSlice();
    // Stores at most what remains of the slice; counts what it handled.
    bool WriteSlice(const char* data, uint64_t length, bool firstWrite);
    // Writes every byte; false on a failed write.
    bool WriteAll(const char* data, uint64_t length);
    void AddWritten(uint64_t n);
    // Finds the "_file" part header in the pending bytes (m_lock held).
    bool FindFilePart();
    std::wstring PathRefusal(const std::wstring& detail) const;
    // The whole file sent with getFileInfo: write it and check it; empty when it passed.
    std::wstring WholeFile(const std::wstring& savePath, const std::wstring& saveName);

    bool m_receiverChecked;
    bool m_receiverOk;
    bool m_discardBody;
    SliceTarget m_slice;
};
