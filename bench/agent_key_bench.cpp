// CPU cost of one 2048-bit RSA key pair: CEncryption::CreateRSAKey (as the command poll
// makes one per cycle) and OpenSSL's EVP_PKEY_keygen in the same process, each averaged
// over a number of keys (argument 1, default 40). Prints milliseconds of CPU per key.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cryptopp/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/core/CEncryption.h"

namespace {

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const int keys = argc > 1 ? std::atoi(argv[1]) : 40;
    if (keys <= 0)
        return 2;
    double start = CpuSeconds();
    for (int i = 0; i < keys; ++i) {
        CryptoPP::InvertibleRSAFunction privateKey;
        CryptoPP::RSAFunction publicKey;
        if (!CEncryption::CreateRSAKey(privateKey, publicKey))
            return 1;
    }
    const double cryptopp = (CpuSeconds() - start) / keys;
    start = CpuSeconds();
    for (int i = 0; i < keys; ++i) {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_keygen_init(context) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0 ||
            EVP_PKEY_keygen(context, &key) <= 0)
            return 1;
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(context);
    }
    const double openssl = (CpuSeconds() - start) / keys;
    std::printf("keys %d  CreateRSAKey %.1f ms CPU/key  OpenSSL EVP_PKEY_keygen %.1f ms CPU/key\n", keys,
                cryptopp * 1000, openssl * 1000);
    return 0;
}
