#include "common/core/CEncryption.h"

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvUtility.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/crc.h>
#include <cryptopp/files.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kFileStep = 1048576;
const unsigned int kSeedBytes = 32;

std::wstring WideResult(const std::string& bytes)
{
    size_t zero = bytes.find('\0');
    return CEncryption::ConvertString(zero == std::string::npos ? bytes : bytes.substr(0, zero));
}

std::string Base64NoBreaks(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

std::string WithLineBreaks(const std::string& base64)
{
    const size_t line = CEncryption::BASE64_LINE_LENGTH;
    if (base64.empty())
        return "\n";
    std::string out;
    out.reserve(base64.size() + base64.size() / line + 1);
    for (size_t pos = 0; pos < base64.size(); pos += line) {
        out.append(base64, pos, line);
        out.push_back('\n');
    }
    return out;
}

// Source is a path that exists and is not a folder.
bool IsFileSource(const std::string& path)
{
    struct stat64 info;
    return !path.empty() && ::stat64(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Streams source through cipher into destination; a failure after the
// destination was opened removes it.
void TransformFile(const std::string& source, const std::string& destination, CryptoPP::StreamTransformation& cipher)
{
    CryptoPP::FileSink* sink = new CryptoPP::FileSink(destination.c_str(), true);
    try {
        CryptoPP::FileSource pipe(
            source.c_str(), false,
            new CryptoPP::StreamTransformationFilter(cipher, sink, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
        pipe.PumpAll();
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
}

bool WriteAll(CCorvaneFile& file, const unsigned char* data, size_t size)
{
    while (size > 0) {
        uint32_t step = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
        int written = file.Write(data, step);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::string FileDigestHex(const std::string& path, CryptoPP::HashTransformation& hash)
{
    std::string out;
    CryptoPP::FileSource(path.c_str(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true)));
    return out;
}

std::string DigestBase64(const std::string& text, CryptoPP::HashTransformation& hash)
{
    std::string digest;
    CryptoPP::StringSource(text, true, new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return WithLineBreaks(Base64NoBreaks(digest));
}

}  // namespace

CEncryption::CEncryption()
{
    std::memset(m_key, 0, sizeof(m_key));
    std::memset(m_iv, 0, sizeof(m_iv));
}

CEncryption::CEncryption(const unsigned char* key, const unsigned char* iv)
{
    SetAESKey(key);
    SetAESIV(iv);
}

void CEncryption::SetAESKey(const unsigned char* key) { std::memcpy(m_key, key, AES_KEY_LENGTH); }

void CEncryption::SetAESIV(const unsigned char* iv) { std::memcpy(m_iv, iv, AES_IV_LENGTH); }

const unsigned char* CEncryption::GetAESKey() const { return m_key; }

const unsigned char* CEncryption::GetAESIV() const { return m_iv; }

// ---- AES on texts ----

std::string CEncryption::StringEncryptBase64(const std::string& text, CryptoPP::StreamTransformation& cipher,
                                             Padding padding)
{
    std::string encrypted;
    if (padding == ZERO_PADDING && text.empty())
        return encrypted;  // nothing to fill up
    CryptoPP::StringSource(
        text, true, new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(encrypted), padding));
    return Base64NoBreaks(encrypted);
}

std::string CEncryption::StringDecryptBase64(const std::string& text, CryptoPP::StreamTransformation& cipher,
                                             Padding padding)
{
    std::string encrypted = StringDecryptBase64(text);
    std::string plain;
    if (padding == ZERO_PADDING) {
        // Every decrypted byte is returned, the fill included.
        if (encrypted.size() % AES_IV_LENGTH != 0)
            throw CryptoPP::InvalidCiphertext("ciphertext length is not a multiple of the block size");
        if (encrypted.empty())
            return plain;
        padding = CryptoPP::BlockPaddingSchemeDef::NO_PADDING;
    }
    CryptoPP::StringSource(encrypted, true,
                           new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plain), padding));
    return plain;
}

std::string CEncryption::AESStringEncrypt(const std::string& text, Padding padding) const
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(m_key, AES_KEY_LENGTH, m_iv);
    return StringEncryptBase64(text, cipher, padding);
}

std::wstring CEncryption::AESStringEncrypt(const std::wstring& text, Padding padding) const
{
    return WideResult(AESStringEncrypt(ConvertString(text), padding));
}

std::string CEncryption::AESStringDecrypt(const std::string& text, Padding padding) const
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(m_key, AES_KEY_LENGTH, m_iv);
    return StringDecryptBase64(text, cipher, padding);
}

std::wstring CEncryption::AESStringDecrypt(const std::wstring& text, Padding padding) const
{
    return WideResult(AESStringDecrypt(ConvertString(text), padding));
}

// ---- AES on files ----

bool CEncryption::AESFileEncrypt(const std::string& source, const std::string& destination) const
{
    if (!IsFileSource(source))
        return false;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(m_key, AES_KEY_LENGTH, m_iv);
    TransformFile(source, destination, cipher);
    return true;
}

bool CEncryption::AESFileEncrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileEncrypt(ConvertString(source), ConvertString(destination));
}

bool CEncryption::AESFileDecrypt(const std::string& source, const std::string& destination) const
{
    if (!IsFileSource(source))
        return false;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(m_key, AES_KEY_LENGTH, m_iv);
    TransformFile(source, destination, cipher);
    return true;
}

bool CEncryption::AESFileDecrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileDecrypt(ConvertString(source), ConvertString(destination));
}

bool CEncryption::AESFileBufferEncrypt(const std::string& source, const std::string& destination) const
{
    if (!IsFileSource(source))
        return false;
    CCorvaneFile in(source, O_RDONLY);
    if (!in.IsOpen())
        return false;
    int64_t size = in.Seek(0, SEEK_END);
    if (size < 0 || in.Seek(0, SEEK_SET) != 0) {
        in.Close();
        return false;
    }
    CCorvaneFile out(destination, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out.IsOpen()) {
        in.Close();
        return false;
    }

    // One CBC chain over the whole file: whole blocks go out per step, a
    // partial block is carried into the next step, the last step pads.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(m_key, AES_KEY_LENGTH, m_iv);
    std::vector<unsigned char> buffer(AES_IV_LENGTH + kFileStep);
    std::vector<unsigned char> encrypted(AES_IV_LENGTH + kFileStep);
    size_t carried = 0;
    uint64_t position = 0;
    const uint64_t total = static_cast<uint64_t>(size);
    bool ok = true;
    while (ok && position < total) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kFileStep, total - position));
        int got = in.Read(buffer.data() + carried, want);
        if (got <= 0) {  // read error, or the file shrank
            ok = false;
            break;
        }
        position += static_cast<uint64_t>(got);
        size_t have = carried + static_cast<size_t>(got);
        size_t whole = have - have % AES_IV_LENGTH;
        if (whole > 0) {
            cipher.ProcessData(encrypted.data(), buffer.data(), whole);
            ok = WriteAll(out, encrypted.data(), whole);
        }
        carried = have - whole;
        std::memmove(buffer.data(), buffer.data() + whole, carried);
    }
    if (ok) {
        unsigned char fill = static_cast<unsigned char>(AES_IV_LENGTH - carried);
        std::memset(buffer.data() + carried, fill, fill);
        cipher.ProcessData(encrypted.data(), buffer.data(), AES_IV_LENGTH);
        ok = WriteAll(out, encrypted.data(), AES_IV_LENGTH);
    }
    in.Close();
    if (!out.Close())
        ok = false;
    if (!ok)
        ::unlink(destination.c_str());
    return ok;
}

bool CEncryption::AESFileBufferEncrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileBufferEncrypt(ConvertString(source), ConvertString(destination));
}

// ---- Base64 ----

std::string CEncryption::StringEncryptBase64(const std::string& text) { return WithLineBreaks(Base64NoBreaks(text)); }

std::string CEncryption::StringEncryptBase64(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr || length == 0)
        return "\n";
    return StringEncryptBase64(std::string(reinterpret_cast<const char*>(bytes), length));
}

std::string CEncryption::StringDecryptBase64(const std::string& text)
{
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

void CEncryption::ArrayDecryptBase64(const std::string& text, unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr)
        return;
    std::string decoded = StringDecryptBase64(text);
    std::memcpy(buffer, decoded.data(), std::min<size_t>(decoded.size(), length));
}

// ---- Digests ----

std::string CEncryption::SHA512(const std::string& text)
{
    CryptoPP::SHA512 hash;
    return DigestBase64(text, hash);
}

std::string CEncryption::SHA256(const std::string& text)
{
    CryptoPP::SHA256 hash;
    return DigestBase64(text, hash);
}

std::string CEncryption::MD5(const std::string& path)
{
    CryptoPP::Weak::MD5 hash;
    return FileDigestHex(path, hash);
}

std::string CEncryption::MD5(const std::wstring& path) { return MD5(ConvertString(path)); }

std::string CEncryption::CRC32(const std::string& path)
{
    CryptoPP::CRC32 hash;
    return FileDigestHex(path, hash);
}

std::string CEncryption::CRC32(const std::wstring& path) { return CRC32(ConvertString(path)); }

// ---- RSA ----

bool CEncryption::CreateRSAKey(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey)
{
    CryptoPP::AutoSeededRandomPool rng(false, kSeedBytes);
    privateKey.GenerateRandomWithKeySize(rng, RSA_KEY_BITS);
    publicKey.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent());
    return privateKey.Validate(rng, 3) && publicKey.Validate(rng, 3);
}

std::string CEncryption::RSAPrivateKeyToString(const CryptoPP::InvertibleRSAFunction& privateKey)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    privateKey.Save(sink);
    return StringEncryptBase64(der);
}

std::string CEncryption::RSAPublicKeyToString(const CryptoPP::RSAFunction& publicKey)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    publicKey.Save(sink);
    return StringEncryptBase64(der);
}

CryptoPP::InvertibleRSAFunction CEncryption::RSAPrivateKeyFromString(const std::string& text)
{
    CryptoPP::InvertibleRSAFunction key;
    CryptoPP::StringSource source(StringDecryptBase64(text), true);
    key.Load(source);
    return key;
}

CryptoPP::RSAFunction CEncryption::RSAPublicKeyFromString(const std::string& text)
{
    CryptoPP::RSAFunction key;
    CryptoPP::StringSource source(StringDecryptBase64(text), true);
    key.Load(source);
    return key;
}

void CEncryption::RSAPrivateKeySave(const std::string& fileName, const CryptoPP::InvertibleRSAFunction& privateKey)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    privateKey.Save(sink);
    // A private key is a secret: owner-only, also when the file existed.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, CCorvaneFile::PRIVATE_MODE);
    if (fd == -1)
        throw CryptoPP::FileSink::OpenErr(fileName);
    bool ok = ::fchmod(fd, CCorvaneFile::PRIVATE_MODE) == 0;
    const char* data = der.data();
    size_t left = der.size();
    while (ok && left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        throw CryptoPP::FileSink::WriteErr();
}

void CEncryption::RSAPublicKeySave(const std::string& fileName, const CryptoPP::RSAFunction& publicKey)
{
    CryptoPP::FileSink sink(fileName.c_str(), true);
    publicKey.Save(sink);
    sink.MessageEnd();
}

void CEncryption::RSAPrivateKeyLoad(const std::string& fileName, CryptoPP::InvertibleRSAFunction& privateKey)
{
    CryptoPP::FileSource source(fileName.c_str(), true);
    privateKey.Load(source);
}

void CEncryption::RSAPublicKeyLoad(const std::string& fileName, CryptoPP::RSAFunction& publicKey)
{
    CryptoPP::FileSource source(fileName.c_str(), true);
    publicKey.Load(source);
}

std::string CEncryption::RSAStringEncrypt(const std::string& text, const CryptoPP::RSAFunction& publicKey)
{
    std::string result;
    try {
        CryptoPP::AutoSeededRandomPool rng(false, kSeedBytes);
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(publicKey);
        const size_t piece = encryptor.FixedMaxPlaintextLength();
        const size_t block = encryptor.FixedCiphertextLength();
        if (piece == 0 || block == 0)
            throw CryptoPP::InvalidArgument("RSA public key is not usable");
        std::vector<CryptoPP::byte> out(block);
        const CryptoPP::byte* data = reinterpret_cast<const CryptoPP::byte*>(text.data());
        for (size_t pos = 0; pos < text.size(); pos += piece) {
            size_t length = std::min(piece, text.size() - pos);
            encryptor.Encrypt(rng, data + pos, length, out.data());
            result.append(reinterpret_cast<const char*>(out.data()), block);
        }
    } catch (const CryptoPP::InvalidArgument&) {
        // what was produced before the failure
    }
    return result;
}

std::string CEncryption::RSAStringEncrypt(const std::wstring& text, const CryptoPP::RSAFunction& publicKey)
{
    return RSAStringEncrypt(ConvertString(text), publicKey);
}

std::string CEncryption::RSAStringDecrypt(const std::string& ciphertext,
                                          const CryptoPP::InvertibleRSAFunction& privateKey)
{
    CryptoPP::AutoSeededRandomPool rng(false, kSeedBytes);
    CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(privateKey);
    const size_t block = decryptor.FixedCiphertextLength();
    if (block == 0)
        throw CryptoPP::InvalidArgument("RSA private key is not usable");
    // A partial piece means the data was cut: nothing of it is used.
    if (ciphertext.size() % block != 0)
        throw CryptoPP::InvalidCiphertext("RSA ciphertext is not a whole number of pieces");
    std::string result;
    std::vector<CryptoPP::byte> plain(decryptor.FixedMaxPlaintextLength());
    const CryptoPP::byte* data = reinterpret_cast<const CryptoPP::byte*>(ciphertext.data());
    for (size_t pos = 0; pos < ciphertext.size(); pos += block) {
        CryptoPP::DecodingResult decoded = decryptor.Decrypt(rng, data + pos, block, plain.data());
        if (!decoded.isValidCoding)
            throw CryptoPP::InvalidCiphertext("RSA piece does not decrypt");
        result.append(reinterpret_cast<const char*>(plain.data()), decoded.messageLength);
    }
    return result;
}

std::string CEncryption::RSAByteKeyEncrypt(const unsigned char* key, const CryptoPP::RSAFunction& publicKey)
{
    return RSAStringEncrypt(std::string(reinterpret_cast<const char*>(key), AES_KEY_LENGTH), publicKey);
}

void CEncryption::RSAByteKeyDecrypt(const std::string& ciphertext, const CryptoPP::InvertibleRSAFunction& privateKey,
                                    unsigned char* buffer, unsigned int length)
{
    std::string plain = RSAStringDecrypt(ciphertext, privateKey);
    if (buffer != nullptr)
        std::memcpy(buffer, plain.data(), std::min<size_t>(plain.size(), length));
}

// ---- Conversions ----

std::string CEncryption::ConvertString(const std::wstring& text) { return WideToUtf8(text); }

std::wstring CEncryption::ConvertString(const std::string& text) { return Utf8ToWide(text); }
