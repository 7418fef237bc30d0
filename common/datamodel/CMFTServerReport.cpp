#include "common/datamodel/CMFTServerReport.h"

#include "common/datamodel/MFTJsonUtil.h"

CMFTServerReport::CMFTServerReport() = default;

CMFTServerReport::~CMFTServerReport() = default;

void CMFTServerReport::LoadServerFromJson(const CDataModelWValue& value) {
    using namespace mftjson;
    m_serverId = ReadText(value, L"ServerId");
    m_serverHost = ReadText(value, L"ServerHost");
    m_serverGroupId = ReadText(value, L"ServerGroupId");
}

void CMFTServerReport::AddServerToJson(CDataModelWDocument& document) const {
    using namespace mftjson;
    WAllocator& a = document.GetAllocator();
    AddString(document, L"ServerId", m_serverId, a);
    AddString(document, L"ServerHost", m_serverHost, a);
    AddString(document, L"ServerGroupId", m_serverGroupId, a);
}
