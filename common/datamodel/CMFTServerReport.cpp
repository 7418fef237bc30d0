#include "common/datamodel/CMFTServerReport.h"

#include "common/core/CorvJson.h"
#include "common/datamodel/MFTJsonUtil.h"

CMFTServerReport::CMFTServerReport() = default;

CMFTServerReport::~CMFTServerReport() = default;

void CMFTServerReport::LoadServerFromJson(const CDataModelWValue& value)
{
    m_serverId = corvjson::Text(value, L"ServerId");
    m_serverHost = corvjson::Text(value, L"ServerHost");
    m_serverGroupId = corvjson::Text(value, L"ServerGroupId");
}

void CMFTServerReport::AddServerToJson(CDataModelWDocument& document) const
{
    using namespace mftjson;
    WAllocator& a = document.GetAllocator();
    AddString(document, L"ServerId", m_serverId, a);
    AddString(document, L"ServerHost", m_serverHost, a);
    AddString(document, L"ServerGroupId", m_serverGroupId, a);
}
