// URLs of the two programs' local servers (wide printf formats; %d is the port).
#pragma once

// The tray's server listens on its HTTPS port and, in plain HTTP, on the port after it.
inline constexpr int TrayHttpPort(int httpsPort) { return httpsPort + 1; }

// Hosts never reached through a proxy.
inline constexpr const char* DEFAULT_NO_PROXY_DOMAIN = "127.0.0.1,localhost";

// The agent's modules, called by the tray.
inline constexpr const wchar_t* CORVIOT_SERVER_HTTP_URL = L"http://127.0.0.1:%d/response";
inline constexpr const wchar_t* CORVIOT_SERVER_HTTPS_URL = L"https://127.0.0.1:%d/response";
inline constexpr const wchar_t* CORVIOT_SEND_HTTP_URL = L"http://127.0.0.1:%d/send";
inline constexpr const wchar_t* CORVIOT_SEND_HTTPS_URL = L"https://127.0.0.1:%d/send";
inline constexpr const wchar_t* CORVIOT_INFO_HTTP_URL = L"http://127.0.0.1:%d/info";
inline constexpr const wchar_t* CORVIOT_INFO_HTTPS_URL = L"https://127.0.0.1:%d/info";
// "REEULT" is the historical spelling.
inline constexpr const wchar_t* IOT_TRAYTRANSFERREULT_HTTP_URL = L"http://127.0.0.1:%d/trayTransferResult";
inline constexpr const wchar_t* IOT_TRAYTRANSFERREULT_HTTPS_URL = L"https://127.0.0.1:%d/trayTransferResult";
