// Test certificates made with the openssl command: a throw-away CA and a
// server certificate for 127.0.0.1 signed by it.
#pragma once

#include <string>

namespace testutil {

struct TestCerts {
    std::string dir;
    std::string caCert;      // CA certificate (PEM), the trust anchor for clients
    std::string caKey;       // CA private key (PEM)
    std::string serverCert;  // server certificate (PEM): CN=127.0.0.1, subjectAltName IP:127.0.0.1
    std::string serverKey;   // server private key (PEM)
    std::string serverPem;   // server certificate followed by its key, as CivetWeb's "ssl_certificate" wants
};

// Writes ca.pem, ca.key, server.crt, server.key and server.pem into dir (created
// when missing; keys are mode 0600). Throws std::runtime_error when openssl fails.
TestCerts MakeTestCerts(const std::string& dir);

}  // namespace testutil
