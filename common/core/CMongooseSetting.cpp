#include "common/core/CMongooseSetting.h"

#include <rapidjson/document.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

// A leading "~" becomes the home folder.
std::string ExpandHome(const std::string& path)
{
    if (!path.empty() && path[0] == '~')
        return GetHomeDir() + path.substr(1);
    return path;
}

}  // namespace

CMongooseSetting::CMongooseSetting()
    : m_corvanestPort(0),
      m_httpAlternates{"4033", "4044", "4045", "4046", "36039"},
      m_httpsAlternates{"4523", "4524", "4525", "4526", "36523"}
{
}

CMongooseSetting::~CMongooseSetting() {}

void CMongooseSetting::ReadConfigFile(const std::string& path)
{
    std::string text;
    if (!LoadConfigText(path, text))
        return;
    rapidjson::Document document;
    ParseUtf8Json(document, text);
    if (document.HasParseError() || !document.IsObject())
        return;

    std::string value = corvjson::Utf8(document, THREAD_COUNT_KEYWORD);
    if (!value.empty())
        m_threadCount = value;
    value = corvjson::Utf8(document, PORT_KEYWORD);
    if (!value.empty())
        m_port = value;
    value = corvjson::Utf8(document, SSL_PORT_KEYWORD);
    if (!value.empty())
        m_sslPort = value;

    // An absent folder names the settings file itself, so nothing can be written below it.
    value = corvjson::Utf8(document, ORIG_PATH_KEYWORD);
    m_origPath = Utf8ToWide(value.empty() ? path : ExpandHome(value));
    value = corvjson::Utf8(document, DEST_PATH_KEYWORD);
    m_destPath = Utf8ToWide(value.empty() ? path : ExpandHome(value));

    int port = corvjson::Int(document, CORVANEST_PORT_KEYWORD);
    m_corvanestPort = (port >= 1 && port <= 65535) ? port : 0;
}

int CMongooseSetting::GetMongooseSetting(const char** options, std::size_t capacity)
{
    int used = 0;
    if (!m_threadCount.empty())
        PutOption(options, capacity, used, THREAD_COUNT_KEYWORD, m_threadCount.c_str());

    m_portList.clear();
    if (!m_port.empty())
        m_portList = m_port;
    // An alternate equal to either configured port is never listed twice.
    auto configured = [this](const std::string& item) { return item == m_port || item == m_sslPort; };
    for (const std::string& alternate : m_httpAlternates) {
        if (!configured(alternate) && CheckTcpPort(alternate))
            AppendPort(m_portList, alternate);
    }
    if (!m_sslPort.empty())
        AppendPort(m_portList, m_sslPort + "s");
    for (const std::string& alternate : m_httpsAlternates) {
        if (!configured(alternate) && CheckTcpPort(alternate))
            AppendPort(m_portList, alternate + "s");
    }

    if (!m_portList.empty())
        PutOption(options, capacity, used, PORT_KEYWORD, m_portList.c_str());
    PutOption(options, capacity, used, ENABLE_KEEP_ALIVE_KEYWORD, m_keepAlive.c_str());
    return used;
}

std::wstring CMongooseSetting::GetOrigPath() const { return m_origPath; }
std::wstring CMongooseSetting::GetDestPath() const { return m_destPath; }
int CMongooseSetting::GetCorvanestPort() const { return m_corvanestPort; }
