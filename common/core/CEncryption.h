// AES-256-CBC, RSA-2048 OAEP (SHA-1), Base64 and digests over Crypto++.
// The RSA operations need <cryptopp/rsa.h> at the call site.
#pragma once

#include <cryptopp/filters.h>  // BlockPaddingSchemeDef::BlockPaddingScheme

#include <string>

namespace CryptoPP {
class InvertibleRSAFunction;
class RSAFunction;
class StreamTransformation;
}  // namespace CryptoPP

class CEncryption {
public:
    typedef CryptoPP::BlockPaddingSchemeDef::BlockPaddingScheme Padding;
    static constexpr Padding ZERO_PADDING = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;
    static constexpr Padding PKCS7_PADDING = CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING;

    static constexpr unsigned int AES_KEY_LENGTH = 32;
    static constexpr unsigned int AES_IV_LENGTH = 16;
    static constexpr unsigned int BASE64_LINE_LENGTH = 72;
    static constexpr unsigned int RSA_KEY_BITS = 2048;

    // Key and IV all zero.
    CEncryption();
    // Copies 32 key bytes and 16 IV bytes.
    CEncryption(const unsigned char* key, const unsigned char* iv);

    void SetAESKey(const unsigned char* key);  // all 32 bytes
    void SetAESIV(const unsigned char* iv);    // all 16 bytes
    const unsigned char* GetAESKey() const;
    const unsigned char* GetAESIV() const;

    // AES-256-CBC under the held key and IV; Base64 without line breaks.
    // Zero padding: an empty text stays empty.
    std::string AESStringEncrypt(const std::string& text, Padding padding) const;
    std::wstring AESStringEncrypt(const std::wstring& text, Padding padding) const;
    // Base64 (either form) in, plaintext out. Throws a CryptoPP::Exception when
    // the data is not whole blocks or the PKCS #7 padding is wrong.
    std::string AESStringDecrypt(const std::string& text, Padding padding) const;
    std::wstring AESStringDecrypt(const std::wstring& text, Padding padding) const;

    // Building blocks of the two above with a caller's cipher object.
    static std::string StringEncryptBase64(const std::string& text, CryptoPP::StreamTransformation& cipher,
                                           Padding padding);
    static std::string StringDecryptBase64(const std::string& text, CryptoPP::StreamTransformation& cipher,
                                           Padding padding);

    // Whole files, PKCS #7 padding. False when the source is missing or a folder;
    // other failures throw. A failed decryption removes the destination.
    bool AESFileEncrypt(const std::string& source, const std::string& destination) const;
    bool AESFileEncrypt(const std::wstring& source, const std::wstring& destination) const;
    bool AESFileDecrypt(const std::string& source, const std::string& destination) const;
    bool AESFileDecrypt(const std::wstring& source, const std::wstring& destination) const;
    // Same output as AESFileEncrypt, holding at most about 1 MiB of the file.
    // False (and no destination left behind) on any failure.
    bool AESFileBufferEncrypt(const std::string& source, const std::string& destination) const;
    bool AESFileBufferEncrypt(const std::wstring& source, const std::wstring& destination) const;

    // Base64 with a "\n" after every 72 characters and at the end ("\n" for nothing).
    static std::string StringEncryptBase64(const std::string& text);
    static std::string StringEncryptBase64(const unsigned char* bytes, unsigned int length);
    // Decoding skips characters outside the alphabet.
    static std::string StringDecryptBase64(const std::string& text);
    // Fills at most length bytes of buffer; further decoded bytes are dropped.
    static void ArrayDecryptBase64(const std::string& text, unsigned char* buffer, unsigned int length);

    // Digests as Base64 with line breaks.
    static std::string SHA512(const std::string& text);
    static std::string SHA256(const std::string& text);
    // Whole-file digests as upper-case hex (CRC-32 bytes least significant first).
    // Throw when the file cannot be opened.
    static std::string MD5(const std::string& path);
    static std::string MD5(const std::wstring& path);
    static std::string CRC32(const std::string& path);
    static std::string CRC32(const std::wstring& path);

    // RSA-2048 with the library's default public exponent; true when both keys validate.
    static bool CreateRSAKey(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey);
    // DER (PKCS #8 / X.509 SubjectPublicKeyInfo) as Base64 with line breaks.
    static std::string RSAPrivateKeyToString(const CryptoPP::InvertibleRSAFunction& privateKey);
    static std::string RSAPublicKeyToString(const CryptoPP::RSAFunction& publicKey);
    // Throw when the text is not a valid key.
    static CryptoPP::InvertibleRSAFunction RSAPrivateKeyFromString(const std::string& text);
    static CryptoPP::RSAFunction RSAPublicKeyFromString(const std::string& text);
    // Raw DER files; the private key file is created with mode 0600.
    static void RSAPrivateKeySave(const std::string& fileName, const CryptoPP::InvertibleRSAFunction& privateKey);
    static void RSAPublicKeySave(const std::string& fileName, const CryptoPP::RSAFunction& publicKey);
    static void RSAPrivateKeyLoad(const std::string& fileName, CryptoPP::InvertibleRSAFunction& privateKey);
    static void RSAPublicKeyLoad(const std::string& fileName, CryptoPP::RSAFunction& publicKey);

    // RSAES-OAEP (SHA-1) in 214-byte pieces, 256 bytes of ciphertext each.
    static std::string RSAStringEncrypt(const std::string& text, const CryptoPP::RSAFunction& publicKey);
    static std::string RSAStringEncrypt(const std::wstring& text, const CryptoPP::RSAFunction& publicKey);
    // Throws a CryptoPP::Exception when a piece does not decrypt, including a
    // last piece shorter than 256 bytes.
    static std::string RSAStringDecrypt(const std::string& ciphertext,
                                        const CryptoPP::InvertibleRSAFunction& privateKey);
    static std::string RSAByteKeyEncrypt(const unsigned char* key, const CryptoPP::RSAFunction& publicKey);
    // Copies at most min(length, plaintext size) bytes into buffer.
    static void RSAByteKeyDecrypt(const std::string& ciphertext, const CryptoPP::InvertibleRSAFunction& privateKey,
                                  unsigned char* buffer, unsigned int length);

    // UTF-8 <-> wide; what cannot be converted is dropped.
    static std::string ConvertString(const std::wstring& text);
    static std::wstring ConvertString(const std::string& text);

private:
    unsigned char m_key[AES_KEY_LENGTH];
    unsigned char m_iv[AES_IV_LENGTH];
};
