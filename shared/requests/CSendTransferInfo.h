// Sending side of a person-to-person send.
#pragma once

#include <vector>

#include "shared/requests/CTransferInfo.h"

class CSendTransferInfo : public CTransferInfo {
public:
    CSendTransferInfo();
    explicit CSendTransferInfo(const std::string& transferId);
    ~CSendTransferInfo() override;

    bool LoadFromParams();
    void SetValue(const char* column, const char* value) override;

    std::wstring GetSenderId() const { return m_senderId; }
    void SetSenderId(const std::wstring& value) { m_senderId = value; }
    std::wstring GetReceiverId() const { return m_receiverId; }
    void SetReceiverId(const std::wstring& value) { m_receiverId = value; }
    std::wstring GetReceiverCommandUrl() const { return m_receiverCommandUrl; }
    void SetReceiverCommandUrl(const std::wstring& value) { m_receiverCommandUrl = value; }
    int32_t GetFileCount() const { return m_fileCount; }
    void SetFileCount(int32_t value) { m_fileCount = value; }
    uint64_t GetTotalFileSize() const { return m_totalFileSize; }
    void SetTotalFileSize(uint64_t value) { m_totalFileSize = value; }
    std::wstring GetMessageUrl() const { return m_messageUrl; }
    void SetMessageUrl(const std::wstring& value) { m_messageUrl = value; }
    bool IsNotifyTransferStart() const { return m_isNotifyTransferStart; }
    void IsNotifyTransferStart(bool value) { m_isNotifyTransferStart = value; }
    bool IsNotifyTransferCompleted() const { return m_isNotifyTransferCompleted; }
    void IsNotifyTransferCompleted(bool value) { m_isNotifyTransferCompleted = value; }
    // Appends the text of each array element (strings, numbers, booleans; other
    // elements add an empty text); a single string or number adds one text;
    // other values add nothing.
    void SetRecipientList(const WValue& value);
    std::vector<std::wstring> GetRecipientList() const { return m_recipientList; }
    // Compact JSON array of strings ("[]" when empty).
    std::wstring GetRecipientListToJsonString() const;
    std::wstring GetOptionalMessage() const { return m_optionalMessage; }
    void SetOptionalMessage(const std::wstring& value) { m_optionalMessage = value; }

private:
    std::wstring m_senderId;
    std::wstring m_receiverId;
    std::wstring m_receiverCommandUrl;
    int32_t m_fileCount;
    uint64_t m_totalFileSize;
    std::wstring m_messageUrl;
    bool m_isNotifyTransferStart;
    bool m_isNotifyTransferCompleted;
    std::vector<std::wstring> m_recipientList;
    std::wstring m_optionalMessage;
};

typedef boost::shared_ptr<CSendTransferInfo> CSendTransferInfoPtr;
