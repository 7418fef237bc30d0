/*
 * Keeps one secret for the whole process behind a mutex and checks received texts against it. A
 * process that is to share another's secret calls TakeFromEnvironment before anything calls Secret
 * or IsSecret, since both make a random one when none is set.
 */
#include "common/core/LocalSecret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace local_secret {

namespace {

constexpr size_t SECRET_BYTES = 32;

std::mutex g_lock;
std::string g_secret;

std::string MakeSecret()
{
    unsigned char bytes[SECRET_BYTES];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        throw std::runtime_error("no random bytes for the local secret");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return text;
}

}  // namespace

std::string Secret()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // When MakeSecret throws, g_secret stays empty and the next call tries again.
    if (g_secret.empty())
        g_secret = MakeSecret();
    return g_secret;
}

bool Use(const std::string& text)
{
    if (text.size() != 2 * SECRET_BYTES || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_secret = text;
    return true;
}

bool TakeFromEnvironment()
{
    const char* value = std::getenv(SECRET_VARIABLE);
    // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
    const std::string text = value ? value : "";
    unsetenv(SECRET_VARIABLE);
    return Use(text);
}

bool IsSecret(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    const std::string secret = Secret();
    const size_t length = std::strlen(text);
    // The length test comes first so that the comparison stays inside both texts.
    return length == secret.size() && CRYPTO_memcmp(text, secret.data(), length) == 0;
}

}  // namespace local_secret
