// Sending side of a person-to-person send.
#pragma once

#include <vector>

#include "shared/requests/CSendRequest.h"
#include "shared/requests/CTransferInfo.h"

class CSendTransferInfo : public CSendRequest<CTransferInfo> {
public:
    CSendTransferInfo();
    explicit CSendTransferInfo(const std::string& transferId);
    ~CSendTransferInfo() override;

    bool LoadFromParams();
    void SetValue(const char* column, const char* value) override;

    std::wstring GetReceiverCommandUrl() const { return m_commandUrl; }
    void SetReceiverCommandUrl(const std::wstring& value) { m_commandUrl = value; }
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
    bool m_isNotifyTransferStart;
    bool m_isNotifyTransferCompleted;
    std::vector<std::wstring> m_recipientList;
    std::wstring m_optionalMessage;
};

typedef boost::shared_ptr<CSendTransferInfo> CSendTransferInfoPtr;
