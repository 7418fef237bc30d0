// Common part of the /upload modules that receive files: the received file, the key and
// IV that decrypt it, and the file code of the answer.
#pragma once

#include <string>

#include "common/core/CCorvParser.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CorvPostFields.h"

inline constexpr const wchar_t* RECEIVER_ID_ERROR = L"1002";
inline constexpr const wchar_t* RECEIVER_ID_ERROR_MESSAGE = L"Invalid sign-in ID";

class CCorvReceiveModule : public CCorvParser {
public:
    // Closes the received file.
    ~CCorvReceiveModule() override;

    std::wstring GetFileCode() const { return m_fileCode; }
    const unsigned char* GetEncryptKey() const { return m_encryptKey; }
    const unsigned char* GetEncryptIV() const { return m_encryptIV; }
    void SetEncryptKey(const unsigned char* key);
    void SetEncryptIV(const unsigned char* iv);
    void CloseFile();
    // Whether the caller is this machine's own and no page (local_callers::IsOwnCaller):
    // "execute" opens a file for it only.
    void SetOwnCaller(bool own) { m_ownCaller = own; }

    // The actions both receivers answer.
    virtual std::wstring AttachFile() = 0;
    virtual std::wstring AttachFileCompleted() = 0;
    virtual std::wstring Execute() = 0;

protected:
    // File code "0000", key and IV all zero.
    CCorvReceiveModule();

    // Leaves an action's answer as the result; true.
    bool Answer(const std::wstring& answer);
    // The file that "execute" may open: "_filepath" ("\" as "/") below the folder destPath
    // by the path rule of common/core/ReceiveFolder.h, existing, and asked for by this
    // machine's own caller. Empty otherwise, with the file code "0002" (another caller,
    // whatever it names) or "0001" (outside the folder or missing).
    std::string FileToExecute(const std::wstring& destPath);

    std::wstring m_fileCode;
    CCorvaneFile m_file;
    unsigned char m_encryptIV[16];
    unsigned char m_encryptKey[32];
    bool m_ownCaller = false;
};
