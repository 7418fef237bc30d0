#include "common/core/CMongooseSettingBase.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <rapidjson/document.h>

#include "common/core/CorvJson.h"

namespace {

std::string MemberText(const rapidjson::Value& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd())
        return std::string();
    return JsonValueToString(it->value, std::string());
}

}  // namespace

CMongooseSettingBase::CMongooseSettingBase() : m_threadCount("50"), m_port("38080"), m_keepAlive("yes") {}

CMongooseSettingBase::~CMongooseSettingBase() {}

std::string CMongooseSettingBase::GetPort() { return m_port; }
std::string CMongooseSettingBase::GetSslPort() { return m_sslPort; }
void CMongooseSettingBase::SetMongoosePort(const std::string& port) { m_port = port; }
void CMongooseSettingBase::SetThreadCount(const std::string& count) { m_threadCount = count; }

bool CMongooseSettingBase::LoadConfigText(const std::string& path, std::string& text)
{
    if (path.empty())
        return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void CMongooseSettingBase::ReadConfigFile(const std::string& path)
{
    std::string text;
    if (!LoadConfigText(path, text))
        return;
    rapidjson::Document document;
    ParseUtf8Json(document, text);
    if (document.HasParseError() || !document.IsObject())
        return;
    std::string value = MemberText(document, THREAD_COUNT_KEYWORD);
    if (!value.empty())
        m_threadCount = value;
    value = MemberText(document, PORT_KEYWORD);
    if (!value.empty())
        m_port = value;
    value = MemberText(document, SSL_PORT_KEYWORD);
    if (!value.empty())
        m_sslPort = value;
}

void CMongooseSettingBase::AppendPort(std::string& list, const std::string& item)
{
    if (!list.empty())
        list += ", ";
    list += item;
}

bool CMongooseSettingBase::PutOption(const char** options, std::size_t capacity, int& used, const char* name,
                                     const char* value)
{
    if (options == nullptr || static_cast<std::size_t>(used) + 2 >= capacity)
        return false;
    options[used++] = name;
    options[used++] = value;
    return true;
}

int CMongooseSettingBase::GetMongooseSetting(const char** options, std::size_t capacity)
{
    int used = 0;
    if (!m_threadCount.empty())
        PutOption(options, capacity, used, THREAD_COUNT_KEYWORD, m_threadCount.c_str());
    m_portList.clear();
    if (!m_port.empty())
        m_portList = m_port;
    if (!m_sslPort.empty())
        AppendPort(m_portList, m_sslPort + "s");
    if (!m_portList.empty())
        PutOption(options, capacity, used, PORT_KEYWORD, m_portList.c_str());
    PutOption(options, capacity, used, ENABLE_KEEP_ALIVE_KEYWORD, m_keepAlive.c_str());
    return used;
}
