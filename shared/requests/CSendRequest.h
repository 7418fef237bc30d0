// Fields and loading that both sides of a person-to-person send share, on top of the upload
// (CTransferInfo) or download (CTransferDownloadInfo) request. The command URL is the other
// side's: the receiver's for the sender, the sender's for the receiver.
#pragma once

#include <cstdint>
#include <string>

template <class TBase>
class CSendRequest : public TBase {
public:
    CSendRequest();
    explicit CSendRequest(const std::string& transferId);
    ~CSendRequest() override;

    // The base's columns, then the send columns both sides store.
    void SetValue(const char* column, const char* value) override;

    std::wstring GetSenderId() const { return m_senderId; }
    void SetSenderId(const std::wstring& value) { m_senderId = value; }
    std::wstring GetReceiverId() const { return m_receiverId; }
    void SetReceiverId(const std::wstring& value) { m_receiverId = value; }
    int32_t GetFileCount() const { return m_fileCount; }
    void SetFileCount(int32_t value) { m_fileCount = value; }
    uint64_t GetTotalFileSize() const { return m_totalFileSize; }
    void SetTotalFileSize(uint64_t value) { m_totalFileSize = value; }
    std::wstring GetMessageUrl() const { return m_messageUrl; }
    void SetMessageUrl(const std::wstring& value) { m_messageUrl = value; }

protected:
    // The send keys of the parsed request; commandUrlKey names the command URL's.
    void LoadSendParams(const wchar_t* commandUrlKey);

    std::wstring m_commandUrl;

private:
    std::wstring m_senderId;
    std::wstring m_receiverId;
    int32_t m_fileCount;
    uint64_t m_totalFileSize;
    std::wstring m_messageUrl;
};
