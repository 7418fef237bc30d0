// Names of the configuration and state files both programs share (narrow UTF-8 unless noted).
#pragma once

// Transfer settings defaults, in the agent directory.
inline constexpr const char* PROPERTYDATA_FILE_NAME = "property.conf";
// Local server settings, in the agent directory.
inline constexpr const char* MONGOOSE_CONFIG_FILE_NAME = "server.conf";
// Agent configuration, in the installation directory.
inline constexpr const char* IOTCONFIG_FILE_NAME = "corvaneas.conf";
inline constexpr const wchar_t* IOTCONFIG_WIDE_FILE_NAME = L"corvaneas.conf";
// Dispatch-server settings, in the agent directory.
inline constexpr const char* HOST_FILE_NAME = "host.conf";
// The agent's pid file, in the agent directory.
inline constexpr const char* CORVANEAS_PID_FILE_NAME = "corvaneas.pid";
// The tray's port file, in the agent directory (narrow and wide forms).
inline constexpr const char* TRAYAPP_PORT_FILE_NAME = "trayport";
inline constexpr const wchar_t* CORVANETRAY_PORT_FILE_NAME = L"trayport";
