#include "tests/support/TestCerts.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void Run(const std::string& command)
{
    if (Shell(command + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("openssl failed: " + command);
}

}  // namespace

TestCerts MakeTestCerts(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + dir);
    TestCerts c;
    c.dir = dir;
    c.caCert = dir + "/ca.pem";
    c.caKey = dir + "/ca.key";
    c.serverCert = dir + "/server.crt";
    c.serverKey = dir + "/server.key";
    c.serverPem = dir + "/server.pem";
    const std::string csr = dir + "/server.csr";
    const std::string ext = dir + "/server.ext";
    WriteFile(ext, "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + ec + " -keyout " + Quote(c.caKey) + " -out " + Quote(c.caCert) +
        " -days 2 -subj '/CN=Loopback Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    Run("openssl req" + ec + " -keyout " + Quote(c.serverKey) + " -out " + Quote(csr) + " -subj /CN=127.0.0.1");
    Run("openssl x509 -req -in " + Quote(csr) + " -CA " + Quote(c.caCert) + " -CAkey " + Quote(c.caKey) +
        " -CAcreateserial -out " + Quote(c.serverCert) + " -days 2 -extfile " + Quote(ext));
    WriteFile(c.serverPem, ReadFile(c.serverCert) + ReadFile(c.serverKey));
    chmod(c.caKey.c_str(), 0600);
    chmod(c.serverKey.c_str(), 0600);
    chmod(c.serverPem.c_str(), 0600);
    return c;
}

}  // namespace testutil
