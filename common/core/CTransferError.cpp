#include "common/core/CTransferError.h"

#include "common/core/CorvErrorKinds.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstdio>

CTransferError::CTransferError()
    : m_statusCode(0), m_confirm(true), m_cancel(false), m_skip(false), m_retryCount(10), m_retryDelay(5)
{
}

CTransferError::CTransferError(int retryCount, int retryDelay) : CTransferError()
{
    m_retryCount = retryCount;
    m_retryDelay = retryDelay;
}

CTransferError::CTransferError(const std::wstring& title, int statusCode, const std::wstring& message, bool confirm,
                               int retryCount, int retryDelay)
    : CTransferError()
{
    m_title = title;
    m_statusCode = statusCode;
    m_errorMessage = message;
    m_confirm = confirm;
    m_retryCount = retryCount;
    m_retryDelay = retryDelay;
}

void CTransferError::Init()
{
    std::wstring kind = m_errorType;
    *this = CTransferError();
    m_errorType = kind;
}

void CTransferError::Clear()
{
    m_title.clear();
    m_fileName.clear();
    m_uniqueId.clear();
    m_errorMessage.clear();
    m_url.clear();
    m_errorFunction.clear();
    m_filePath.clear();
    m_response.clear();
    m_statusCode = 0;
    m_confirm = true;
    m_cancel = false;
    m_skip = false;
}

void CTransferError::InitRetryCount() { m_retryCount = 10; }

CTransferError& CTransferError::SetTitle(const std::wstring& text)
{
    m_title = text;
    return *this;
}
std::wstring CTransferError::GetTitle() const { return m_title; }
CTransferError& CTransferError::SetFilename(const std::wstring& text)
{
    m_fileName = text;
    return *this;
}
std::wstring CTransferError::GetFileName() const { return m_fileName; }
CTransferError& CTransferError::SetUniqueId(const std::string& text)
{
    m_uniqueId = boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
    return *this;
}
std::wstring CTransferError::GetUniqueId() const { return m_uniqueId; }
CTransferError& CTransferError::SetStatusCode(int code)
{
    m_statusCode = code;
    return *this;
}
int CTransferError::GetStatusCode() const { return m_statusCode; }
CTransferError& CTransferError::SetErrorMessage(const std::wstring& text)
{
    m_errorMessage = text;
    return *this;
}
std::wstring CTransferError::GetErrorMessage() const { return m_errorMessage; }
CTransferError& CTransferError::SetErrorType(const std::wstring& text)
{
    m_errorType = text;
    return *this;
}
std::wstring CTransferError::GetErrorType() const { return m_errorType; }
CTransferError& CTransferError::SetConfirm(bool flag)
{
    m_confirm = flag;
    return *this;
}
bool CTransferError::IsConfirm() const { return m_confirm; }
CTransferError& CTransferError::SetCancel(bool flag)
{
    m_cancel = flag;
    return *this;
}
bool CTransferError::IsCancel() const { return m_cancel; }
CTransferError& CTransferError::IsSkip(bool flag)
{
    m_skip = flag;
    return *this;
}
bool CTransferError::IsSkip() const { return m_skip; }
CTransferError& CTransferError::SetRetryCount(int count)
{
    m_retryCount = count;
    return *this;
}
int CTransferError::GetRetryCount() const { return m_retryCount; }
CTransferError& CTransferError::SetRetryDelay(int seconds)
{
    m_retryDelay = seconds;
    return *this;
}
int CTransferError::GetRetryDelay() const { return m_retryDelay; }
CTransferError& CTransferError::SetUrl(const std::wstring& text)
{
    m_url = text;
    return *this;
}
std::wstring CTransferError::GetUrl() const { return m_url; }
CTransferError& CTransferError::SetErrorFunction(const std::wstring& text)
{
    m_errorFunction = text;
    return *this;
}
std::wstring CTransferError::GetErrorFunction() const { return m_errorFunction; }
CTransferError& CTransferError::SetFilePath(const std::wstring& text)
{
    m_filePath = text;
    return *this;
}
std::wstring CTransferError::GetFilePath() const { return m_filePath; }
CTransferError& CTransferError::SetResponse(const std::wstring& text)
{
    m_response = text;
    return *this;
}
std::wstring CTransferError::GetResponse() const { return m_response; }

std::wstring CTransferError::GetStatusCodeString() const
{
    char text[32];
    if (m_errorType == CURL_ERROR)
        std::snprintf(text, sizeof text, "C%d", m_statusCode);
    else if (m_errorType == RUNTIME_ERROR)
        std::snprintf(text, sizeof text, "A%03d", m_statusCode);
    else if (m_statusCode < 100)
        std::snprintf(text, sizeof text, "%04d", m_statusCode);
    else
        std::snprintf(text, sizeof text, "%d", m_statusCode);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}
