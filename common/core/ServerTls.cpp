/*
 * Loads the certificate and private key of the embedded servers into the TLS context that CivetWeb
 * hands over. The two paths are shared by the whole process under a mutex and read when
 * set_ssl_option runs, so SetServerTlsFiles must come before the server starts; a context already
 * loaded keeps what it has. Each failing step logs one line and ends the set-up with -1.
 */
#include "common/core/ServerTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "common/core/CCorvLog.h"

namespace {

std::mutex g_tlsMutex;
std::string g_certificateFile = std::string(SERVER_TLS_FOLDER) + "/" + SERVER_CERT_FILE_NAME;
std::string g_keyFile = std::string(SERVER_TLS_FOLDER) + "/" + SERVER_KEY_FILE_NAME;

// Takes the oldest entry of this thread's OpenSSL error queue and clears the rest, so a later
// failure does not report a stale cause.
std::string LastTlsError()
{
    unsigned long code = ERR_get_error();
    if (code == 0)
        return std::string();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

void WriteError(const std::string& text) { CCorvLog().Write(LOG_LEVEL_ERROR, text + "\r\n", LOG_LAYOUT_TIME); }

// Failures of loading the certificate and key: "set_ssl_option: <what>[: <TLS error>]".
int Fail(const std::string& what)
{
    std::string text = "set_ssl_option: " + what;
    // Empty when OpenSSL had no part in the failure, as with a file that cannot be opened; the
    // line then ends after what.
    std::string detail = LastTlsError();
    if (!detail.empty())
        text += ": " + detail;
    WriteError(text);
    return -1;
}

bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as unreadable, so it is reported as such and never reaches the PEM
    // parser.
    return !in.bad() && !text.empty();
}

// These deleters let unique_ptr release the OpenSSL objects on every early return of
// set_ssl_option.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

// Both paths change under one lock, but each getter locks on its own, so a change made between two
// getter calls can yield a certificate and key from different pairs.
void SetServerTlsFiles(const std::string& certificateFile, const std::string& keyFile)
{
    std::lock_guard<std::mutex> guard(g_tlsMutex);
    g_certificateFile = certificateFile;
    g_keyFile = keyFile;
}

std::string GetServerCertificateFile()
{
    std::lock_guard<std::mutex> guard(g_tlsMutex);
    return g_certificateFile;
}

std::string GetServerKeyFile()
{
    std::lock_guard<std::mutex> guard(g_tlsMutex);
    return g_keyFile;
}

int set_ssl_option(void* sslContext, void* /*userData*/)
{
    // OpenSSL 3 initialises itself and does its own locking for threads.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    if (context == nullptr) {
        WriteError("SSL_CTX_new (server) error: " + LastTlsError());
        return -1;
    }

    const std::string certificateFile = GetServerCertificateFile();
    const std::string keyFile = GetServerKeyFile();
    std::string certificatePem;
    std::string keyPem;
    if (!ReadText(certificateFile, certificatePem))
        return Fail("cannot read the certificate " + certificateFile);
    if (!ReadText(keyFile, keyPem))
        return Fail("cannot read the private key " + keyFile);

    // The BIO reads straight from certificatePem without copying it, so the string must outlive
    // the BIO and stay unchanged; the same holds for keyPem below.
    std::unique_ptr<BIO, BioFree> certificateBio(
        BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    // Reads the first certificate in the file only.
    std::unique_ptr<X509, X509Free> certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        return Fail("cannot load the certificate " + certificateFile);

    std::unique_ptr<BIO, BioFree> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    // An empty pass phrase: an encrypted key does not load instead of prompting.
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
    // A key that parses but is of another type, such as an elliptic curve key, ends here with the
    // same message as one that does not load.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return Fail("cannot load the RSA private key " + keyFile);

    // The context takes its own reference to the certificate, and below to the key, so the
    // unique_ptrs may free theirs on return.
    if (SSL_CTX_use_certificate(context, certificate.get()) != 1)
        return Fail("cannot use the certificate " + certificateFile);
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1)
        return Fail("cannot use the private key " + keyFile);
    if (SSL_CTX_check_private_key(context) != 1)
        return Fail("the private key does not match the certificate");
    // 1 tells CivetWeb that the certificate is already set up; 0 would make it go on to load one
    // from its own options.
    return 1;
}
