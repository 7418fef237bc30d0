// Settings of the local servers read from "server.conf", with alternate ports.
#pragma once

#include <list>
#include <string>

#include "common/core/CMongooseSettingBase.h"

class CMongooseSetting : public CMongooseSettingBase {
public:
    CMongooseSetting();
    ~CMongooseSetting();

    // Reads every key of "server.conf"; a missing, unreadable or malformed file changes nothing.
    void ReadConfigFile(const std::string& path);
    // As the base, with the free alternate HTTP and HTTPS ports added to listening_ports.
    int GetMongooseSetting(const char** options, std::size_t capacity = MONGOOSE_OPTION_COUNT);

    std::wstring GetOrigPath() const;
    std::wstring GetDestPath() const;
    // The tray's preferred port; 0 when none (or outside 1..65535).
    int GetCorvanestPort() const;

private:
    std::wstring m_destPath;
    std::wstring m_origPath;
    int m_corvanestPort;
    std::list<std::string> m_httpAlternates;
    std::list<std::string> m_httpsAlternates;
};
