#include "common/datamodel/CMFTStartTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "common/datamodel/MFTJsonUtil.h"

CMFTStartTransferInfo::CMFTStartTransferInfo() : m_security(false), m_highSpeed(false), m_upload(false) {}

CMFTStartTransferInfo::~CMFTStartTransferInfo() {}

bool CMFTStartTransferInfo::LoadFromJson(const CDataModelWValue& value) {
    using namespace mftjson;
    LoadBaseFromJson(value);
    m_product = ReadText(value, L"Product");
    m_userId = ReadText(value, L"UserID");
    m_upload = ReadFlag(value, L"IsUpload");
    m_security = ReadFlag(value, L"IsSecurity");
    m_highSpeed = ReadFlag(value, L"HighSpeedMode");
    m_ipAddress = ReadText(value, L"IP_Address");
    m_macAddress = ReadText(value, L"Mac_Address");
    m_osVersion = ReadText(value, L"OS_Version");
    m_browserInfo = ReadText(value, L"Browser_Version");
    m_gmt = ReadText(value, L"GMT");
    m_version = ReadText(value, L"Version");
    m_updateDate = ReadText(value, L"UpdateDate");
    LoadServerFromJson(value);
    CreateString();
    return true;
}

void CMFTStartTransferInfo::CreateString() {
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    AddString(document, L"Action", L"StartTransfer", a);
    AddString(document, L"Product", m_product, a);
    AddString(document, L"UserID", m_userId, a);
    AddString(document, L"TransferId", Utf8ToWide(m_transferId), a);
    AddFlag(document, L"IsUpload", m_upload, a);
    AddFlag(document, L"IsSecurity", m_security, a);
    AddFlag(document, L"HighSpeedMode", m_highSpeed, a);
    AddString(document, L"IP_Address", m_ipAddress, a);
    AddString(document, L"Mac_Address", m_macAddress, a);
    AddString(document, L"OS_Version", m_osVersion, a);
    AddString(document, L"Browser_Version", m_browserInfo, a);
    AddString(document, L"GMT", m_gmt, a);
    AddString(document, L"Version", m_version, a);
    AddString(document, L"UpdateDate", m_updateDate, a);
    AddServerToJson(document);
    AppendExtraDataToJson(document);
    SetString(Write(document));
}
