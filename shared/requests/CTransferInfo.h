// Upload request; base of every request kind. Keeps the parsed `_param`.
#pragma once

#include "shared/requests/CTransferBaseInfo.h"

class CTransferInfo : public CTransferBaseInfo {
public:
    CTransferInfo();
    explicit CTransferInfo(const std::string& transferId);
    ~CTransferInfo() override;

    // Parses the request text and reads the common keys. False, with no field
    // changed, when the text is not valid JSON.
    bool LoadFromParams();

    void SetValue(const char* column, const char* value) override;

    // The parsed request; a member that is absent reads as null.
    WDocument& GetJsonRequestParams() { return m_jsonRequestParams; }
    const WDocument& GetJsonRequestParams() const { return m_jsonRequestParams; }
    // Its "files" member (null when absent).
    const WValue& GetFiles() const;
    // Compact JSON text of the parsed request, empty when it is null.
    std::wstring GetJsonRequestParamsToString() const;
    // Frees the parsed request: it reads as null after it (its keys' fields stay).
    void ReleaseJsonRequestParams() { WDocument().Swap(m_jsonRequestParams); }

    bool IsEncryptMetaData() const { return m_isEncryptMetaData; }
    void IsEncryptMetaData(bool value) { m_isEncryptMetaData = value; }
    bool IsSkipErrorFile() const { return m_isSkipErrorFile; }
    void IsSkipErrorFile(bool value) { m_isSkipErrorFile = value; }
    bool IsShowTransferFileStatus() const { return m_isShowTransferFileStatus; }
    void IsShowTransferFileStatus(bool value) { m_isShowTransferFileStatus = value; }

protected:
    // Member of the parsed request, or a null value.
    const WValue& Member(const wchar_t* key) const;
    static const WValue& Member(const WValue& object, const wchar_t* key);

private:
    WDocument m_jsonRequestParams;
    bool m_isEncryptMetaData;
    bool m_isSkipErrorFile;
    bool m_isShowTransferFileStatus;
};

typedef boost::shared_ptr<CTransferInfo> CTransferInfoPtr;
