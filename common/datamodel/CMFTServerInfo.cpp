#include "common/datamodel/CMFTServerInfo.h"

#include <boost/make_shared.hpp>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/MFTJsonUtil.h"

CMFTServerInfo::CMFTServerInfo() {}

CMFTServerInfo::~CMFTServerInfo() {}

bool CMFTServerInfo::LoadFromJson(const CDataModelWValue& value)
{
    LoadBaseFromJson(value);
    m_responseTime = corvjson::Text(value, L"ServerResponseTime");
    boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
    file->SetUniqueId(corvjson::Utf8(value, L"FileId"));
    file->SetServerHost(corvjson::Text(value, L"ServerHost"));
    file->SetServerId(corvjson::Text(value, L"ServerId"));
    file->SetServerGroupId(corvjson::Text(value, L"ServerGroupId"));
    file->SetServerLatitude(corvjson::Text(value, L"ServerLatitude"));
    file->SetServerLongitude(corvjson::Text(value, L"ServerLongitude"));
    m_fileInfo = file;
    CreateString();
    return true;
}

void CMFTServerInfo::CreateString()
{
    using namespace mftjson;
    WDocument document;
    document.SetObject();
    WAllocator& a = document.GetAllocator();
    AddString(document, L"Action", L"TransferServerInfo", a);
    AddString(document, L"TransferId", Utf8ToWide(m_transferId), a);
    if (m_fileInfo) {
        AddString(document, L"FileId", Utf8ToWide(m_fileInfo->GetUniqueId()), a);
        AddString(document, L"ServerHost", m_fileInfo->GetServerHost(), a);
        AddString(document, L"ServerId", m_fileInfo->GetServerId(), a);
        AddString(document, L"ServerGroupId", m_fileInfo->GetServerGroupId(), a);
        AddString(document, L"ServerLatitude", m_fileInfo->GetServerLatitude(), a);
        AddString(document, L"ServerLongitude", m_fileInfo->GetServerLongitude(), a);
        AddString(document, L"ServerResponseTime", m_responseTime, a);
    }
    SetString(JsonToWideString(document));
}
