// One failure of a transfer request, copied by value between threads.
#pragma once

#include <string>

class CTransferError {
public:
    CTransferError();
    CTransferError(int retryCount, int retryDelay);
    CTransferError(const std::wstring& title, int statusCode, const std::wstring& message, bool confirm, int retryCount,
                   int retryDelay);
    CTransferError(const CTransferError& other) = default;
    CTransferError& operator=(const CTransferError& other) = default;
    ~CTransferError() = default;

    // Every field back to its default except the error kind.
    void Init();
    // Empties the texts and the status; keeps the kind, the retry count and the retry delay.
    void Clear();
    // Retry count back to 10.
    void InitRetryCount();

    CTransferError& SetTitle(const std::wstring& text);
    std::wstring GetTitle() const;
    CTransferError& SetFilename(const std::wstring& text);
    std::wstring GetFileName() const;
    // Takes UTF-8 text, keeps it wide.
    CTransferError& SetUniqueId(const std::string& text);
    std::wstring GetUniqueId() const;
    CTransferError& SetStatusCode(int code);
    int GetStatusCode() const;
    CTransferError& SetErrorMessage(const std::wstring& text);
    std::wstring GetErrorMessage() const;
    CTransferError& SetErrorType(const std::wstring& text);
    std::wstring GetErrorType() const;
    CTransferError& SetConfirm(bool flag);
    bool IsConfirm() const;
    CTransferError& SetCancel(bool flag);
    bool IsCancel() const;
    CTransferError& IsSkip(bool flag);
    bool IsSkip() const;
    CTransferError& SetRetryCount(int count);
    int GetRetryCount() const;
    CTransferError& SetRetryDelay(int seconds);
    int GetRetryDelay() const;
    CTransferError& SetUrl(const std::wstring& text);
    std::wstring GetUrl() const;
    CTransferError& SetErrorFunction(const std::wstring& text);
    std::wstring GetErrorFunction() const;
    CTransferError& SetFilePath(const std::wstring& text);
    std::wstring GetFilePath() const;
    CTransferError& SetResponse(const std::wstring& text);
    std::wstring GetResponse() const;

    // "C%d" for "Curl", "A%03d" for "Runtime", else "%04d" below 100, else "%d".
    std::wstring GetStatusCodeString() const;

private:
    std::wstring m_title;
    std::wstring m_fileName;
    std::wstring m_uniqueId;
    int m_statusCode;
    std::wstring m_errorMessage;
    std::wstring m_errorType;
    bool m_confirm;
    bool m_cancel;
    bool m_skip;
    int m_retryCount;
    int m_retryDelay;
    std::wstring m_url;
    std::wstring m_errorFunction;
    std::wstring m_filePath;
    std::wstring m_response;
};
