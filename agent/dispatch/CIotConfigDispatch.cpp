// Dispatch registration and location lookup of CIotConfig.
#include "agent/core/CIotConfig.h"

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

std::wstring CIotConfig::AddressRecord(const std::wstring* uniqueId)
{
    const std::wstring ip = GetLocalIP();
    const std::wstring mac = GetLocalMAC(ip);
    const std::wstring port = Utf8ToWide(CMongooseServer::Instance()->GetPort());
    WDocument record;
    record.SetObject();
    auto& allocator = record.GetAllocator();
    record.AddMember(L"Ip", WValue(ip.c_str(), allocator), allocator);
    record.AddMember(L"Port", WValue(port.c_str(), allocator), allocator);
    record.AddMember(L"Macaddress", WValue(mac.c_str(), allocator), allocator);
    if (uniqueId)
        record.AddMember(L"UniqueId", WValue(uniqueId->c_str(), allocator), allocator);
    record.AddMember(L"Os", WValue(OS_KEYWORD, allocator), allocator);
    record.AddMember(L"Ssl", false, allocator);
    return JsonToWideString(record);
}

std::wstring CIotConfig::GetCorvIotInfo() const
{
    const std::wstring uniqueId = Utf8ToWide(GetUniqueId());
    return AddressRecord(&uniqueId);
}

bool CIotConfig::SendRegister()
{
    const std::string host = GetHost();
    if (host.empty())
        return false;
    if (!GetSyncCommandUrl().empty() && !GetUniqueId().empty())
        return true;

    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(Utf8ToWide(host), L"", REGISTER_URL);
    client->SetPostData(L"", GetCorvIotInfo());
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0) {
        WriteRequestFailureLog(L"SendRegister", code, answer);
        return false;
    }

    WDocument document;
    auto apply = [this, &document]() {
        const std::wstring syncUrl = corvjson::Text(document, L"syncUrl");
        const std::string uniqueId = corvjson::Utf8(document, L"uniqueId");
        if (!syncUrl.empty())
            SetSyncCommandUrl(syncUrl);
        if (!uniqueId.empty())
            SetUniqueId(uniqueId);
    };
    if (answer.IsResponseOK()) {
        if (!ParseWideJson(document, answer.GetResponseData()).HasParseError())
            apply();
        return true;
    }
    WriteRequestFailureLog(L"SendRegister", 0, answer);
    if (answer.GetStatusCode() == 400 && !ParseWideJson(document, answer.GetResponseData()).HasParseError() &&
        document.IsObject() && corvjson::Text(document, L"error") == L"exists") {
        apply();
        return true;
    }
    return false;
}

bool CIotConfig::FindServerInfo()
{
    const std::string locationUrl = GetLocationUrl();
    if (locationUrl.empty())
        return false;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(Utf8ToWide(locationUrl), L"", EXTERNAL_IP_PATH);
    client->SetLowSpeedTimeOut(1, 5);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0 || !answer.IsResponseOK()) {
        WriteRequestFailureLog(L"FindServerInfo", code, answer);
        return false;
    }
    WDocument document;
    if (ParseWideJson(document, answer.GetResponseData()).HasParseError())
        return false;
    // The texts go unescaped into answers of the receiving module: only numbers are kept.
    const std::wstring latitude = NumericOrZero(corvjson::Text(document, L"lat"));
    const std::wstring longitude = NumericOrZero(corvjson::Text(document, L"long"));
    std::lock_guard<std::mutex> values(m_valueLock);
    m_latitude = latitude;
    m_longitude = longitude;
    return true;
}
