#include "common/core/CCorvReceiveModule.h"

#include <cstring>

#include "common/core/CorvUtility.h"

CCorvReceiveModule::CCorvReceiveModule() : m_fileCode(L"0000")
{
    std::memset(m_encryptIV, 0, sizeof(m_encryptIV));
    std::memset(m_encryptKey, 0, sizeof(m_encryptKey));
}

CCorvReceiveModule::~CCorvReceiveModule()
{
    CloseFile();
}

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

void CCorvReceiveModule::SetEncryptKey(const unsigned char* key)
{
    std::memcpy(m_encryptKey, key, sizeof(m_encryptKey));
}

void CCorvReceiveModule::SetEncryptIV(const unsigned char* iv)
{
    std::memcpy(m_encryptIV, iv, sizeof(m_encryptIV));
}
