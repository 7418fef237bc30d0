// /upload: receives files slice by slice like a transfer server, checks and decrypts
// finished files and opens received files (under its destination folder, for this
// machine's own callers only).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvReceiveModule.h"

class CCorvaneTrayServerModule : public CCorvReceiveModule {
public:
    CCorvaneTrayServerModule();
    ~CCorvaneTrayServerModule() override;

    bool Parsing(char* data, unsigned long long length) override;
    // Every action: other machines' agents (execute opens a file for 127.0.0.1 only).
    static const local_actions::ActionTable<CCorvaneTrayServerModule>& Actions();
    // Leaves the action's answer as the result; false (the failure answer) when it is refused.
    bool Run(const local_actions::ActionCall& call);

    std::wstring AttachFile() override;
    std::wstring AttachFileCompleted() override;
    std::wstring Execute() override;
    bool WriteFile();
    bool WriteFile(char* data, unsigned long long length);
    bool DecryptFilePath(const std::wstring& path, bool removeEncrypted);
    std::wstring SetCustomError(const std::wstring& code, const std::wstring& message, const std::wstring& detail,
                                bool confirm, bool cancel);

    // The file-part header must arrive within this many bytes of buffered body.
    static constexpr unsigned long long MAX_HEADER_SEARCH = 64 * 1024;

    // Whether path names a place under the base folder: a plain file name in an existing
    // folder whose real path lies below the base's real path.
    static bool IsUnderFolder(const std::string& base, const std::string& path);

private:
    bool CheckReceiver();
    // Writes at most what remains of the slice from data; false on a write failure.
    bool WriteSlice(const char* data, unsigned long long length);
    // The slice fields parsed once; false (with an error-log line) when they are unusable.
    bool PrepareSlice();
    // The destination folder of "server.conf"; empty when none is set.
    std::string DestinationFolder() const;

    bool m_isFileDataStarted = false;
    uint64_t m_writtenSize = 0;

    bool m_receiverChecked = false;
    bool m_receiverOk = false;
    bool m_slicePrepared = false;
    bool m_sliceOk = false;
    std::string m_savePath;
    uint64_t m_start = 0;
    uint64_t m_end = 0;
    uint64_t m_fileSize = 0;
    bool m_disableIO = false;

    static std::mutex m_existFileMutex;
};
