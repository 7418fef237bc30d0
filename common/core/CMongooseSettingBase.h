// Basic settings of a local embedded server: threads, ports, keep-alive.
#pragma once

#include <cstddef>
#include <string>

// Keys of "server.conf"; the first two double as server option names.
inline constexpr const char* THREAD_COUNT_KEYWORD = "num_threads";
inline constexpr const char* PORT_KEYWORD = "listening_ports";
inline constexpr const char* SSL_PORT_KEYWORD = "ssl_port";
inline constexpr const char* ORIG_PATH_KEYWORD = "orig_path";
inline constexpr const char* DEST_PATH_KEYWORD = "dest_path";
inline constexpr const char* CORVANEST_PORT_KEYWORD = "corvanest_port";
inline constexpr const char* ENABLE_KEEP_ALIVE_KEYWORD = "enable_keep_alive";

// Entries of the option array the servers hand to mg_start.
constexpr std::size_t MONGOOSE_OPTION_COUNT = 256;

class CMongooseSettingBase {
public:
    CMongooseSettingBase();
    ~CMongooseSettingBase();

    virtual std::string GetPort();
    virtual std::string GetSslPort();

    void SetMongoosePort(const std::string& port);
    void SetThreadCount(const std::string& count);

    // Reads num_threads, listening_ports and ssl_port from a UTF-8 JSON file; a missing,
    // unreadable or malformed file changes nothing.
    void ReadConfigFile(const std::string& path);
    // Writes name/value pairs from the start of the zero-filled array (capacity entries,
    // the last always left null). The pointers stay valid while this object lives and
    // is not changed. Returns the number of entries written.
    int GetMongooseSetting(const char** options, std::size_t capacity = MONGOOSE_OPTION_COUNT);

protected:
    // The contents of a regular, readable file; false otherwise.
    static bool LoadConfigText(const std::string& path, std::string& text);

    // Appends ", " (when list is not empty) and the item.
    static void AppendPort(std::string& list, const std::string& item);
    // Writes one pair; false when the array is full.
    static bool PutOption(const char** options, std::size_t capacity, int& used, const char* name, const char* value);

    std::string m_threadCount;
    std::string m_port;
    std::string m_sslPort;
    std::string m_portList;
    std::string m_keepAlive;
};
