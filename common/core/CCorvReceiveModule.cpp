#include "common/core/CCorvReceiveModule.h"

#include <sys/stat.h>

#include <cstring>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/core/ReceiveFolder.h"

CCorvReceiveModule::CCorvReceiveModule() : m_fileCode(L"0000")
{
    std::memset(m_encryptIV, 0, sizeof(m_encryptIV));
    std::memset(m_encryptKey, 0, sizeof(m_encryptKey));
}

CCorvReceiveModule::~CCorvReceiveModule() { CloseFile(); }

void CCorvReceiveModule::CloseFile()
{
    if (m_file.IsOpen())
        m_file.Close();
}

bool CCorvReceiveModule::Answer(const std::wstring& answer)
{
    m_result = WideToUtf8(answer);
    return true;
}

std::string CCorvReceiveModule::FileToExecute(const std::wstring& destPath)
{
    // The caller first: what a refused caller is told never depends on the file.
    if (!m_ownCaller) {
        CCorvLog().Write(LOG_LEVEL_ERROR, "upload: execute refused for a caller other than this machine's own\r\n",
                         LOG_LAYOUT_TIME);
        m_fileCode = L"0002";
        return std::string();
    }
    const std::string folder = WideToUtf8(destPath);
    const std::string asked = WideToUtf8(ConvertFilePath(GetValue(L"_filepath")));
    const std::string path = receive::InsidePath(receive::DestinationRoot(folder), folder, asked);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        if (path.empty() && !asked.empty())
            CCorvLog().Write(LOG_LEVEL_ERROR,
                             "upload: execute of " + PrintableText(asked) + ", not under the destination folder\r\n",
                             LOG_LAYOUT_TIME);
        m_fileCode = L"0001";
        return std::string();
    }
    return path;
}

void CCorvReceiveModule::SetEncryptKey(const unsigned char* key)
{
    std::memcpy(m_encryptKey, key, sizeof(m_encryptKey));
}

void CCorvReceiveModule::SetEncryptIV(const unsigned char* iv) { std::memcpy(m_encryptIV, iv, sizeof(m_encryptIV)); }
