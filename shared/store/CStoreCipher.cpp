#include "shared/store/CStoreCipher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/core/CEncryption.h"
#include "common/core/CorvUtility.h"

namespace {

std::mutex g_secretMutex;
std::string g_secretHex;  // guarded by g_secretMutex; empty while no secret is held

std::string CurrentSecret()
{
    std::lock_guard<std::mutex> lock(g_secretMutex);
    return g_secretHex;
}

bool IsHexSecret(const std::string& text)
{
    if (text.size() != CStoreCipher::SECRET_LENGTH * 2)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// 1 read, 0 missing, -1 present but unusable.
int ReadSecretFile(const std::string& path, std::string& secretHex)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    char buffer[256];
    std::string text;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 1024)
            break;
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!IsHexSecret(text))
        return -1;
    secretHex = text;
    return 1;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RandomHex(std::string& hex)
{
    unsigned char bytes[CStoreCipher::SECRET_LENGTH];
    std::size_t done = 0;
    while (done < sizeof(bytes)) {
        ssize_t n = ::getrandom(bytes + done, sizeof(bytes) - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    std::memset(bytes, 0, sizeof(bytes));
    return true;
}

// Writes a new secret to a private temporary file and links it in place; whoever links first
// wins, the others read the winner's file.
bool CreateSecretFile(const std::string& path)
{
    std::string hex;
    if (!RandomHex(hex))
        return false;
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());  // O_EXCL, mode 0600
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    bool ok = WriteAll(fd, hex + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(name.data(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(name.data());
    return ok;
}

struct SKeyIV {
    unsigned char key[CEncryption::AES_KEY_LENGTH];
    unsigned char iv[CEncryption::AES_IV_LENGTH];
};

// Digest of the secret and MAC text mixed with the id; key = its first 32 characters,
// IV = the 16 characters that begin 19 before its end.
void BuildKeyIV(const std::string& secretHex, const std::string& id, CEncryption& cipher)
{
    std::wstring mac = GetLocalMAC();
    std::wstring macDigits;
    for (wchar_t c : mac) {
        if (c != L':')
            macDigits.push_back(c);
    }
    std::string machine = secretHex + WideToUtf8(macDigits);
    std::string digest = CEncryption::SHA512(MixString(machine, id));
    SKeyIV material;
    std::memset(&material, 0, sizeof(material));
    std::memcpy(material.key, digest.data(), std::min<std::size_t>(digest.size(), sizeof(material.key)));
    if (digest.size() >= 19) {
        std::size_t start = digest.size() - 19;
        std::memcpy(material.iv, digest.data() + start, std::min<std::size_t>(16, digest.size() - start));
    }
    cipher.SetAESKey(material.key);
    cipher.SetAESIV(material.iv);
    std::memset(&material, 0, sizeof(material));
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

std::string StripLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

// Base64 text without line breaks whose decoding re-encodes to itself.
bool IsCanonicalBase64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    for (char c : text) {
        if (!IsBase64Char(c))
            return false;
    }
    return StripLineBreaks(CEncryption::StringEncryptBase64(CEncryption::StringDecryptBase64(text))) == text;
}

// Strips the zero fill of the last block; false when it is not a clean fill.
bool StripZeroFill(std::string& plain)
{
    std::size_t end = plain.find('\0');
    if (end == std::string::npos)
        return true;
    if (plain.size() - end >= CEncryption::AES_IV_LENGTH)
        return false;
    for (std::size_t i = end; i < plain.size(); ++i) {
        if (plain[i] != '\0')
            return false;
    }
    plain.resize(end);
    return true;
}

bool IsCleanUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            if (c == 0x7F)
                return false;
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

bool CStoreCipher::MakePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), S_IRWXU) != 0) {
            if (errno != EEXIST)
                return false;
            if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CStoreCipher::MakePrivateFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CStoreCipher::LoadSecret(const std::string& dbDir, std::string& secretHex)
{
    if (!MakePrivateDirectories(dbDir))
        return false;
    std::string path = AppendPathToString(dbDir, std::string(STORE_KEY_FILE_NAME));
    for (int attempt = 0; attempt < 2; ++attempt) {
        int state = ReadSecretFile(path, secretHex);
        if (state == 1)
            return true;
        if (state < 0)
            return false;  // never replace a file that exists
        if (!CreateSecretFile(path))
            return false;
    }
    return false;
}

bool CStoreCipher::Open(const std::string& dbDir)
{
    std::string secret;
    bool ok = LoadSecret(dbDir, secret);
    std::lock_guard<std::mutex> lock(g_secretMutex);
    g_secretHex = ok ? secret : std::string();
    return ok;
}

bool CStoreCipher::IsOpen() { return !CurrentSecret().empty(); }

void CStoreCipher::Close()
{
    std::lock_guard<std::mutex> lock(g_secretMutex);
    g_secretHex.clear();
}

std::string CStoreCipher::EncryptText(const std::string& id, const std::wstring& text)
{
    if (text.empty())
        return std::string();
    std::string secret = CurrentSecret();
    if (secret.empty())
        return std::string();
    CEncryption cipher;
    BuildKeyIV(secret, id, cipher);
    std::string inner = cipher.AESStringEncrypt(WideToUtf8(text), CEncryption::ZERO_PADDING);
    return CEncryption::StringEncryptBase64(inner);
}

bool CStoreCipher::DecryptText(const std::string& id, const std::string& stored, std::wstring& text)
{
    text.clear();
    if (stored.empty())
        return true;
    std::string secret = CurrentSecret();
    if (secret.empty())
        return false;
    std::string outer = StripLineBreaks(stored);
    if (!IsCanonicalBase64(outer))
        return false;
    std::string inner = CEncryption::StringDecryptBase64(outer);
    if (!IsCanonicalBase64(inner))
        return false;
    if (CEncryption::StringDecryptBase64(inner).size() % CEncryption::AES_IV_LENGTH != 0)
        return false;
    std::string plain;
    try {
        CEncryption cipher;
        BuildKeyIV(secret, id, cipher);
        plain = cipher.AESStringDecrypt(inner, CEncryption::ZERO_PADDING);
    } catch (const std::exception&) {
        return false;
    }
    if (!StripZeroFill(plain) || plain.empty() || !IsCleanUtf8(plain))
        return false;
    text = Utf8ToWide(plain);
    return true;
}

std::wstring CStoreCipher::DecryptText(const std::string& id, const std::string& stored)
{
    std::wstring text;
    DecryptText(id, stored, text);
    return text;
}

std::string CStoreCipher::EncryptArray(const std::string& id, const unsigned char* data, unsigned int length)
{
    std::string secret = CurrentSecret();
    if (secret.empty() || data == nullptr)
        return std::string();
    CEncryption cipher;
    BuildKeyIV(secret, id, cipher);
    return cipher.AESStringEncrypt(CEncryption::StringEncryptBase64(data, length), CEncryption::ZERO_PADDING);
}

bool CStoreCipher::DecryptArray(const std::string& id, const std::string& stored, unsigned char* out,
                                unsigned int length)
{
    if (stored.empty() || out == nullptr)
        return false;
    std::string secret = CurrentSecret();
    if (secret.empty())
        return false;
    if (!IsCanonicalBase64(stored))
        return false;
    if (CEncryption::StringDecryptBase64(stored).size() % CEncryption::AES_IV_LENGTH != 0)
        return false;
    std::string plain;
    try {
        CEncryption cipher;
        BuildKeyIV(secret, id, cipher);
        plain = cipher.AESStringDecrypt(stored, CEncryption::ZERO_PADDING);
    } catch (const std::exception&) {
        return false;
    }
    if (!StripZeroFill(plain))
        return false;
    std::string bytes = CEncryption::StringDecryptBase64(plain);
    if (bytes.size() != length)
        return false;
    if (CEncryption::StringEncryptBase64(reinterpret_cast<const unsigned char*>(bytes.data()), length) != plain) {
        return false;
    }
    std::memcpy(out, bytes.data(), length);
    return true;
}
