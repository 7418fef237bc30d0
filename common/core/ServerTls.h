// TLS set-up of the local embedded servers.
#pragma once

#include <string>

// File names of the local servers' certificate and key in the installation's settings folder.
inline constexpr const char* SERVER_CERT_FILE_NAME = "server.crt";
inline constexpr const char* SERVER_KEY_FILE_NAME = "server.key";
// Default settings folder that holds them.
inline constexpr const char* SERVER_TLS_FOLDER = "/opt/corvane-agent/ssl";

// Sets the PEM files set_ssl_option loads (process-wide).
void SetServerTlsFiles(const std::string& certificateFile, const std::string& keyFile);
std::string GetServerCertificateFile();
std::string GetServerKeyFile();

// CivetWeb init_ssl callback (mg_callbacks::init_ssl): loads the certificate and its RSA key
// into the server's SSL_CTX. Gives 1 when both loaded and match, -1 otherwise, which makes
// mg_start fail; failures are written to the error log.
int set_ssl_option(void* sslContext, void* userData);
