#include "agent/traylink/CCorvInfoModule.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvJson.h"

const local_actions::ActionRows& CCorvInfoModule::Actions()
{
    static const local_actions::ActionRows rows({{nullptr, local_callers::Loopback}});
    return rows;
}

std::string CCorvInfoModule::BuildInfo()
{
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    const std::wstring path = tray->GetCorvIotTrayPath();
    const std::wstring port = std::to_wstring(tray->GetCorvIotTrayPort());
    std::wstring error;
    const std::wstring version = tray->SendGetVersion(error);

    WDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    document.AddMember(L"corvaneas_version", WValue(CORVIOT_VERSION, allocator), allocator);
    document.AddMember(L"corvanest_path", WValue(path.c_str(), allocator), allocator);
    document.AddMember(L"corvanest_port", WValue(port.c_str(), allocator), allocator);
    document.AddMember(L"corvanest_version", WValue(version.c_str(), allocator), allocator);
    if (version.empty())
        document.AddMember(L"corvanest_error", WValue(error.c_str(), allocator), allocator);
    document.AddMember(L"corvanest_connection", WValue(version.empty() ? L"Failed" : L"Succeeded", allocator),
                       allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool CCorvInfoModule::Run(mg_connection* connection)
{
    WriteSuccessAnswer(connection, BuildInfo());
    return true;
}
