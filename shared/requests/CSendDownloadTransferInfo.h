// Receiving side of a person-to-person send.
#pragma once

#include "shared/requests/CTransferDownloadInfo.h"

class CSendDownloadTransferInfo : public CTransferDownloadInfo {
public:
    CSendDownloadTransferInfo();
    explicit CSendDownloadTransferInfo(const std::string& transferId);
    ~CSendDownloadTransferInfo() override;

    bool LoadFromParams();
    // Takes the stored "receiverCommandUrl" as the sender's command URL.
    void SetValue(const char* column, const char* value) override;

    std::wstring GetSenderId() const { return m_senderId; }
    void SetSenderId(const std::wstring& value) { m_senderId = value; }
    std::wstring GetReceiverId() const { return m_receiverId; }
    void SetReceiverId(const std::wstring& value) { m_receiverId = value; }
    std::wstring GetSenderCommandUrl() const { return m_senderCommandUrl; }
    void SetSenderCommandUrl(const std::wstring& value) { m_senderCommandUrl = value; }
    int32_t GetFileCount() const { return m_fileCount; }
    void SetFileCount(int32_t value) { m_fileCount = value; }
    uint64_t GetTotalFileSize() const { return m_totalFileSize; }
    void SetTotalFileSize(uint64_t value) { m_totalFileSize = value; }
    std::wstring GetMessageUrl() const { return m_messageUrl; }
    void SetMessageUrl(const std::wstring& value) { m_messageUrl = value; }

private:
    std::wstring m_senderId;
    std::wstring m_receiverId;
    std::wstring m_senderCommandUrl;
    int32_t m_fileCount;
    uint64_t m_totalFileSize;
    std::wstring m_messageUrl;
};

typedef boost::shared_ptr<CSendDownloadTransferInfo> CSendDownloadTransferInfoPtr;
