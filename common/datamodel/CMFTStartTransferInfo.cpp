/*
 * Turns the start-of-transfer report into JSON text and back. LoadFromJson copies the members of a
 * report object into the fields, with the base class reading the common part and the server part,
 * and then calls CreateString. CreateString builds a new document from the fields and stores its
 * text through SetString, for GetString to return. The two methods use the same member names, so a
 * name changed in one has to change in the other.
 */
#include "common/datamodel/CMFTStartTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "common/datamodel/MFTJsonUtil.h"

CMFTStartTransferInfo::CMFTStartTransferInfo() : m_security(false), m_highSpeed(false), m_upload(false) {}

CMFTStartTransferInfo::~CMFTStartTransferInfo() {}

bool CMFTStartTransferInfo::LoadFromJson(const CDataModelWValue& value)
{
    LoadBaseFromJson(value);
    m_product = corvjson::Text(value, L"Product");
    m_userId = corvjson::Text(value, L"UserID");
    m_upload = corvjson::Bool(value, L"IsUpload");
    m_security = corvjson::Bool(value, L"IsSecurity");
    m_highSpeed = corvjson::Bool(value, L"HighSpeedMode");
    m_ipAddress = corvjson::Text(value, L"IP_Address");
    m_macAddress = corvjson::Text(value, L"Mac_Address");
    m_osVersion = corvjson::Text(value, L"OS_Version");
    m_browserInfo = corvjson::Text(value, L"Browser_Version");
    m_gmt = corvjson::Text(value, L"GMT");
    m_version = corvjson::Text(value, L"Version");
    m_updateDate = corvjson::Text(value, L"UpdateDate");
    LoadServerFromJson(value);
    // Must stay last: the text is made from the fields, so anything loaded after this call would
    // be missing from it.
    CreateString();
    return true;
}

void CMFTStartTransferInfo::CreateString()
{
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    // The action text is fixed here and does not depend on m_action.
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
    // Extra pairs go in after the report's own members, so they stand at the end of the text.
    AppendExtraDataToJson(document);
    SetString(JsonToWideString(document));
}
