// Fixed names and texts of the agent: version, installation folder, configuration keys,
// dispatch paths, process names and the tray's local URLs.
#pragma once

#include "common/core/CorvFileNames.h"

// The agent's version text.
inline constexpr const wchar_t* CORVIOT_VERSION = L"1.1.3.357";

// The installation folder; "corvaneas.conf" lies in it.
inline constexpr const char* CORVIOT_INSTALL_PATH = "/opt/corvane-agent";
// The log path of a fresh installation: the error log goes there when corvaneas.conf,
// which names the log path, cannot be read.
inline constexpr const char* CORVIOT_DEFAULT_LOG_PATH = "/opt/corvane-agent/log";

// Keys of "corvaneas.conf".
inline constexpr const char* CORVIOT_PATH_KEYWORD = "corvaneas_path";
inline constexpr const char* LOG_KEYWORD = "logPath";
inline constexpr const char* SHOW_TRAY_ICON_KEYWORD = "showTrayIcon";
inline constexpr const char* SLICE_TRANSFER_KEYWORD = "sliceTransfer";
// Base URL of the location-lookup service (its scheme and authority are used); none: no lookup.
inline constexpr const char* LOCATION_URL_KEYWORD = "locationUrl";
// Page origins allowed to choose the management server ("connect", "register").
inline constexpr const char* MANAGEMENT_ORIGINS_KEYWORD = "managementOrigins";
inline constexpr const char* PAGE_ORIGINS_KEYWORD = "pageOrigins";
// Users besides the agent's own and root whose local processes may call it.
inline constexpr const char* LOCAL_USERS_KEYWORD = "localUsers";
// The most bytes the relay holds at once (absent or 0: what leaves 1 % of the destination
// folder's file system, at most 1 GiB, free).
inline constexpr const char* RELAY_HELD_BYTES_KEYWORD = "relayHeldBytes";
// Seconds both sides of a held relay transfer may be silent before it goes (absent or 0:
// 24 hours).
inline constexpr const char* RELAY_HOLD_SECONDS_KEYWORD = "relayHoldSeconds";

// The send-service URL when host.conf names none.
inline constexpr const wchar_t* LOGIN_DEFAULT_URL = L"";

// Dispatch server and location service.
inline constexpr const wchar_t* REGISTER_URL = L"/dispatch/iot/os/register";
inline constexpr const wchar_t* OS_KEYWORD = L"Linux";
inline constexpr const wchar_t* EXTERNAL_IP_PATH = L"/dll/location/Location.php";

// Headers of every request the agent makes to the dispatch server, the location service,
// the address-sync servers and the tray.
inline constexpr const wchar_t* AGENT_ACCEPT_HEADER =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
inline constexpr const wchar_t* AGENT_CACHE_CONTROL_HEADER = L"no-cache";
// Time-outs (seconds) of those requests.
inline constexpr int AGENT_CONNECT_TIMEOUT = 10;
inline constexpr int AGENT_REQUEST_TIMEOUT = 30;

// Program names.
inline constexpr const wchar_t* CORVANEAS_PROCESS_NAME = L"corvaneas.bin";
inline constexpr const wchar_t* CORVANETRAY_PROCESS_NAME = L"corvanest.bin";

// The tray's modules (printf formats; %d is the tray's port).
inline constexpr const wchar_t* CORVANEST_COMMAND_HTTPS_URL = L"https://127.0.0.1:%d/command";
inline constexpr const wchar_t* CORVANEST_FILEHANDLE_HTTPS_URL = L"https://127.0.0.1:%d/fileHandle";
inline constexpr const wchar_t* CORVANEST_TRAYTRANSFERCOMMAND_HTTPS_URL = L"https://127.0.0.1:%d/trayTransferCommand";
inline constexpr const wchar_t* CORVANEST_VERSION_HTTPS_URL = L"https://127.0.0.1:%d/version";
