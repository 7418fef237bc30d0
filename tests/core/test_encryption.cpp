#include "common/core/CEncryption.h"

#include "tests/support/TestUtil.h"

#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <zlib.h>

namespace {

// Every byte distinct, so a key or IV that repeats its first byte shows.
struct KeyMaterial {
    unsigned char key[32];
    unsigned char iv[16];
    KeyMaterial()
    {
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(0x10 + i * 7);
        for (int i = 0; i < 16; ++i)
            iv[i] = static_cast<unsigned char>(0xa0 + i * 3);
    }
    std::string KeyHex() const { return Hex(key, 32); }
    std::string IvHex() const { return Hex(iv, 16); }
    static std::string Hex(const unsigned char* data, size_t size)
    {
        std::string out;
        char two[3];
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(two, sizeof(two), "%02x", data[i]);
            out += two;
        }
        return out;
    }
};

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

std::string OpensslEncrypt(const KeyMaterial& km, const std::string& source, const std::string& destination,
                           const char* extra = "")
{
    int rc = testutil::Shell("openssl enc -aes-256-cbc " + std::string(extra) + " -K " + km.KeyHex() + " -iv " +
                             km.IvHex() + " -in '" + source + "' -out '" + destination + "'");
    EXPECT_EQ(0, rc);
    return testutil::ReadFile(destination);
}

std::string ShellBase64(const std::string& command) { return testutil::ShellOutput(command + " | base64 -w 72"); }

TEST(Encryption, KeyAndIvAreCopiedWhole)
{
    KeyMaterial km;
    CEncryption zero;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(0, zero.GetAESKey()[i]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, zero.GetAESIV()[i]);

    CEncryption set;
    set.SetAESKey(km.key);
    set.SetAESIV(km.iv);
    CEncryption built(km.key, km.iv);
    EXPECT_EQ(0, std::memcmp(km.key, set.GetAESKey(), 32));
    EXPECT_EQ(0, std::memcmp(km.iv, set.GetAESIV(), 16));
    EXPECT_EQ(0, std::memcmp(km.key, built.GetAESKey(), 32));
    EXPECT_EQ(0, std::memcmp(km.iv, built.GetAESIV(), 16));

    // The last byte of the key and of the IV matter.
    const std::string text = "same text";
    const std::string base = set.AESStringEncrypt(text, CEncryption::PKCS7_PADDING);
    KeyMaterial otherKey, otherIv;
    otherKey.key[31] ^= 1;
    otherIv.iv[15] ^= 1;
    EXPECT_NE(base, CEncryption(otherKey.key, otherKey.iv).AESStringEncrypt(text, CEncryption::PKCS7_PADDING));
    EXPECT_NE(base, CEncryption(otherIv.key, otherIv.iv).AESStringEncrypt(text, CEncryption::PKCS7_PADDING));
}

TEST(Encryption, TextEncryptionMatchesOpenssl)
{
    testutil::TempDir dir;
    KeyMaterial km;
    CEncryption enc(km.key, km.iv);
    for (size_t size : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
        testutil::WriteFile(dir.file("p"), plain);

        const std::string pkcs = OpensslEncrypt(km, dir.file("p"), dir.file("c"));
        EXPECT_EQ(CEncryption::StringDecryptBase64(enc.AESStringEncrypt(plain, CEncryption::PKCS7_PADDING)), pkcs);
        EXPECT_EQ(plain, enc.AESStringDecrypt(enc.AESStringEncrypt(plain, CEncryption::PKCS7_PADDING),
                                              CEncryption::PKCS7_PADDING));

        // Zero padding is openssl without padding over the zero-filled text.
        std::string filled = plain;
        filled.resize((size + 15) / 16 * 16, '\0');
        testutil::WriteFile(dir.file("z"), filled);
        const std::string zeros = OpensslEncrypt(km, dir.file("z"), dir.file("zc"), "-nopad");
        const std::string zeroB64 = enc.AESStringEncrypt(plain, CEncryption::ZERO_PADDING);
        EXPECT_EQ(zeros, CEncryption::StringDecryptBase64(zeroB64));
        EXPECT_EQ(filled, enc.AESStringDecrypt(zeroB64, CEncryption::ZERO_PADDING));
    }
}

TEST(Encryption, TextEncryptionLengthsAndForms)
{
    CEncryption enc;
    struct Case {
        size_t size;
        CEncryption::Padding padding;
        size_t base64;
    };
    const Case cases[] = {
        {0, CEncryption::ZERO_PADDING, 0},    {0, CEncryption::PKCS7_PADDING, 24}, {16, CEncryption::ZERO_PADDING, 24},
        {16, CEncryption::PKCS7_PADDING, 44}, {17, CEncryption::ZERO_PADDING, 44}, {17, CEncryption::PKCS7_PADDING, 44},
    };
    for (const Case& c : cases) {
        std::string out = enc.AESStringEncrypt(std::string(c.size, 'q'), c.padding);
        EXPECT_EQ(c.base64, out.size()) << c.size << " / " << c.padding;
        EXPECT_EQ(std::string::npos, out.find('\n'));
    }

    // Zero padding keeps the fill; the wide form ends at the first zero.
    const std::string abc = enc.AESStringEncrypt(std::string("abc"), CEncryption::ZERO_PADDING);
    EXPECT_EQ(std::string("abc") + std::string(13, '\0'), enc.AESStringDecrypt(abc, CEncryption::ZERO_PADDING));
    EXPECT_EQ(L"abc", enc.AESStringDecrypt(std::wstring(abc.begin(), abc.end()), CEncryption::ZERO_PADDING));
    EXPECT_EQ("", enc.AESStringDecrypt(std::string(), CEncryption::ZERO_PADDING));

    // Both Base64 forms decrypt.
    const std::string long64 = enc.AESStringEncrypt(std::string(100, 'z'), CEncryption::PKCS7_PADDING);
    std::string broken = long64;
    broken.insert(72, "\n");
    broken += "\n";
    EXPECT_EQ(std::string(100, 'z'), enc.AESStringDecrypt(broken, CEncryption::PKCS7_PADDING));

    // Wide forms go through UTF-8.
    const std::wstring wide = L"pa\u00df \u65e5 \U0001F600";
    const std::wstring wideCipher = enc.AESStringEncrypt(wide, CEncryption::PKCS7_PADDING);
    EXPECT_EQ(
        CEncryption::ConvertString(enc.AESStringEncrypt(CEncryption::ConvertString(wide), CEncryption::PKCS7_PADDING)),
        wideCipher);
    EXPECT_EQ(wide, enc.AESStringDecrypt(wideCipher, CEncryption::PKCS7_PADDING));
}

TEST(Encryption, TextThatDoesNotDecryptThrows)
{
    KeyMaterial km;
    CEncryption enc(km.key, km.iv);
    const std::string good = enc.AESStringEncrypt(std::string("secret value"), CEncryption::PKCS7_PADDING);
    KeyMaterial wrong;
    wrong.key[0] ^= 0x55;
    const std::string notBlocks = CEncryption::StringEncryptBase64(std::string(20, 'x'));

    EXPECT_THROW(CEncryption(wrong.key, wrong.iv).AESStringDecrypt(good, CEncryption::PKCS7_PADDING),
                 CryptoPP::Exception);
    EXPECT_THROW(enc.AESStringDecrypt(notBlocks, CEncryption::PKCS7_PADDING), CryptoPP::Exception);
    EXPECT_THROW(enc.AESStringDecrypt(notBlocks, CEncryption::ZERO_PADDING), CryptoPP::Exception);
    EXPECT_THROW(enc.AESStringDecrypt(std::string(), CEncryption::PKCS7_PADDING), CryptoPP::Exception);
}

TEST(Encryption, FileEncryptionMatchesOpenssl)
{
    testutil::TempDir dir;
    KeyMaterial km;
    CEncryption enc(km.key, km.iv);
    for (size_t size :
         {size_t(0), size_t(15), size_t(16), size_t(1) << 20, (size_t(1) << 20) + 1, (size_t(3) << 20) + 5}) {
        SCOPED_TRACE(size);
        const std::string src = dir.file("src"), ref = dir.file("ref"), whole = dir.file("whole"),
                          stepped = dir.file("stepped"), back = dir.file("back");
        const std::string plain = RandomBytes(size, 7);
        testutil::WriteFile(src, plain);
        const std::string expected = OpensslEncrypt(km, src, ref);

        ASSERT_TRUE(enc.AESFileEncrypt(src, whole));
        ASSERT_TRUE(enc.AESFileBufferEncrypt(src, stepped));
        EXPECT_TRUE(expected == testutil::ReadFile(whole));
        EXPECT_TRUE(expected == testutil::ReadFile(stepped));
        ASSERT_TRUE(enc.AESFileDecrypt(std::wstring(ref.begin(), ref.end()), std::wstring(back.begin(), back.end())));
        EXPECT_TRUE(plain == testutil::ReadFile(back));
    }
}

TEST(Encryption, FileEncryptionFailures)
{
    testutil::TempDir dir;
    CEncryption enc;
    const std::string out = dir.file("out");
    EXPECT_FALSE(enc.AESFileEncrypt(dir.file("missing"), out));
    EXPECT_FALSE(enc.AESFileDecrypt(dir.file("missing"), out));
    EXPECT_FALSE(enc.AESFileBufferEncrypt(dir.file("missing"), out));
    EXPECT_FALSE(enc.AESFileEncrypt(dir.path(), out));
    EXPECT_EQ(-1, testutil::FileMode(out));

    testutil::WriteFile(dir.file("src"), "data");
    EXPECT_FALSE(enc.AESFileBufferEncrypt(dir.file("src"), dir.file("no/such/dir")));
    EXPECT_THROW(enc.AESFileEncrypt(dir.file("src"), dir.file("no/such/dir")), CryptoPP::Exception);

    // A file that does not decrypt leaves no partial plaintext behind.
    testutil::WriteFile(dir.file("junk"), RandomBytes(4096 + 7, 9));
    EXPECT_THROW(enc.AESFileDecrypt(dir.file("junk"), out), CryptoPP::Exception);
    EXPECT_EQ(-1, testutil::FileMode(out));
}

TEST(Encryption, Base64Forms)
{
    struct Case {
        size_t bytes;
        std::vector<size_t> lines;
    };
    const Case cases[] = {{0, {0}}, {1, {4}}, {54, {72}}, {55, {72, 4}}, {108, {72, 72}}, {200, {72, 72, 72, 52}}};
    for (const Case& c : cases) {
        const std::string data = RandomBytes(c.bytes, static_cast<unsigned>(c.bytes));
        const std::string text = CEncryption::StringEncryptBase64(data);
        EXPECT_EQ(text, CEncryption::StringEncryptBase64(reinterpret_cast<const unsigned char*>(data.data()),
                                                         static_cast<unsigned int>(data.size())));
        std::vector<size_t> lines;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            ASSERT_NE(std::string::npos, end) << "every line ends with a line break";
            lines.push_back(end - pos);
            pos = end + 1;
        }
        EXPECT_EQ(c.lines, lines) << c.bytes;
        EXPECT_EQ(data, CEncryption::StringDecryptBase64(text));
    }
    EXPECT_EQ("\n", CEncryption::StringEncryptBase64(std::string()));
    // Characters outside the alphabet are skipped.
    EXPECT_EQ("hello", CEncryption::StringDecryptBase64(std::string("aGV\n*sb G8=\0", 12)));

    const std::string twenty = RandomBytes(20, 5);
    unsigned char buffer[16];
    CEncryption::ArrayDecryptBase64(CEncryption::StringEncryptBase64(twenty), buffer, sizeof(buffer));
    EXPECT_EQ(0, std::memcmp(buffer, twenty.data(), 16));
    unsigned char wide[24];
    std::memset(wide, 0xee, sizeof(wide));
    CEncryption::ArrayDecryptBase64(CEncryption::StringEncryptBase64(twenty), wide, sizeof(wide));
    EXPECT_EQ(0, std::memcmp(wide, twenty.data(), 20));
    EXPECT_EQ(0xee, wide[20]);
    EXPECT_EQ(0xee, wide[23]);
}

TEST(Encryption, ShaDigestsMatchOpenssl)
{
    testutil::TempDir dir;
    for (const std::string& text : {std::string(), std::string("abc"), RandomBytes(1000, 3)}) {
        testutil::WriteFile(dir.file("t"), text);
        const std::string sha512 = CEncryption::SHA512(text);
        const std::string sha256 = CEncryption::SHA256(text);
        EXPECT_EQ(ShellBase64("openssl dgst -sha512 -binary '" + dir.file("t") + "'"), sha512);
        EXPECT_EQ(ShellBase64("openssl dgst -sha256 -binary '" + dir.file("t") + "'"), sha256);
        ASSERT_EQ(90u, sha512.size());
        EXPECT_EQ('\n', sha512[72]);
        EXPECT_EQ('\n', sha512[89]);
        ASSERT_EQ(45u, sha256.size());
        EXPECT_EQ('\n', sha256[44]);
    }
}

TEST(Encryption, FileDigests)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f\xc3\xa4");
    const std::string data = RandomBytes(70000, 11);
    testutil::WriteFile(path, data);

    std::string md5 = testutil::ShellOutput("md5sum '" + path + "'").substr(0, 32);
    std::transform(md5.begin(), md5.end(), md5.begin(), ::toupper);
    EXPECT_EQ(md5, CEncryption::MD5(path));

    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    char expected[9];
    // Least significant byte first.
    std::snprintf(expected, sizeof(expected), "%02X%02X%02X%02X", static_cast<unsigned>(crc & 0xff),
                  static_cast<unsigned>((crc >> 8) & 0xff), static_cast<unsigned>((crc >> 16) & 0xff),
                  static_cast<unsigned>((crc >> 24) & 0xff));
    EXPECT_EQ(expected, CEncryption::CRC32(std::wstring(L"") + CEncryption::ConvertString(path)));

    EXPECT_THROW(CEncryption::MD5(dir.file("missing")), CryptoPP::Exception);
    EXPECT_THROW(CEncryption::CRC32(dir.file("missing")), CryptoPP::Exception);
}

TEST(Encryption, Conversions)
{
    EXPECT_EQ("a\xc3\xa9\xf0\x9f\x98\x80", CEncryption::ConvertString(std::wstring(L"a\u00e9\U0001F600")));
    EXPECT_EQ(L"ab", CEncryption::ConvertString(std::string("a\xff\xc3"
                                                            "b")));
    std::wstring bad = L"x";
    bad += static_cast<wchar_t>(0xD800);  // a lone surrogate is not a character
    bad += L"y";
    EXPECT_EQ("xy", CEncryption::ConvertString(bad));
}

class RsaTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CEncryption::CreateRSAKey(s_private, s_public)); }
    static CryptoPP::InvertibleRSAFunction s_private;
    static CryptoPP::RSAFunction s_public;
};
CryptoPP::InvertibleRSAFunction RsaTest::s_private;
CryptoPP::RSAFunction RsaTest::s_public;

TEST_F(RsaTest, KeysAre2048Bit)
{
    EXPECT_EQ(2048u, s_private.GetModulus().BitCount());
    EXPECT_EQ(s_private.GetModulus(), s_public.GetModulus());
    EXPECT_EQ(s_private.GetPublicExponent(), s_public.GetPublicExponent());
}

TEST_F(RsaTest, PiecesRoundTrip)
{
    struct Case {
        size_t size, cipher;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 256}, Case{214, 256}, Case{215, 512}, Case{1000, 1280}}) {
        const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size));
        const std::string cipher = CEncryption::RSAStringEncrypt(plain, s_public);
        EXPECT_EQ(c.cipher, cipher.size()) << c.size;
        EXPECT_EQ(plain, CEncryption::RSAStringDecrypt(cipher, s_private)) << c.size;
    }
    // OAEP randomises each piece.
    EXPECT_NE(CEncryption::RSAStringEncrypt(std::string("x"), s_public),
              CEncryption::RSAStringEncrypt(std::string("x"), s_public));
    const std::wstring wide = L"\u65e5\u672c";
    EXPECT_EQ(CEncryption::ConvertString(wide),
              CEncryption::RSAStringDecrypt(CEncryption::RSAStringEncrypt(wide, s_public), s_private));
}

TEST_F(RsaTest, DamagedCiphertextIsAFailure)
{
    const std::string cipher = CEncryption::RSAStringEncrypt(RandomBytes(300, 1), s_public);
    ASSERT_EQ(512u, cipher.size());
    std::string flipped = cipher;
    flipped[300] ^= 0x01;
    EXPECT_THROW(CEncryption::RSAStringDecrypt(flipped, s_private), CryptoPP::Exception);
    // A cut reply must not yield the plaintext of its first pieces.
    EXPECT_THROW(CEncryption::RSAStringDecrypt(cipher.substr(0, 400), s_private), CryptoPP::Exception);

    CryptoPP::InvertibleRSAFunction otherPrivate;
    CryptoPP::RSAFunction otherPublic;
    ASSERT_TRUE(CEncryption::CreateRSAKey(otherPrivate, otherPublic));
    EXPECT_THROW(CEncryption::RSAStringDecrypt(cipher, otherPrivate), CryptoPP::Exception);
    EXPECT_EQ("", CEncryption::RSAStringEncrypt(std::string("x"), CryptoPP::RSAFunction()));
}

TEST_F(RsaTest, ByteKeys)
{
    KeyMaterial km;
    const std::string cipher = CEncryption::RSAByteKeyEncrypt(km.key, s_public);
    EXPECT_EQ(256u, cipher.size());
    unsigned char out[32] = {};
    CEncryption::RSAByteKeyDecrypt(cipher, s_private, out, sizeof(out));
    EXPECT_EQ(0, std::memcmp(km.key, out, 32));

    // A shorter plaintext copies only what it has.
    unsigned char big[40];
    std::memset(big, 0xcc, sizeof(big));
    CEncryption::RSAByteKeyDecrypt(cipher, s_private, big, sizeof(big));
    EXPECT_EQ(0, std::memcmp(km.key, big, 32));
    EXPECT_EQ(0xcc, big[32]);
}

TEST_F(RsaTest, KeyTextsAndFilesAreStandardDer)
{
    testutil::TempDir dir;
    const std::string pubText = CEncryption::RSAPublicKeyToString(s_public);
    const std::string privText = CEncryption::RSAPrivateKeyToString(s_private);
    for (const std::string* text : {&pubText, &privText}) {
        EXPECT_EQ('\n', text->back());
        EXPECT_EQ(72u, text->find('\n'));
    }
    CryptoPP::RSAFunction pub = CEncryption::RSAPublicKeyFromString(pubText);
    CryptoPP::InvertibleRSAFunction priv = CEncryption::RSAPrivateKeyFromString(privText);
    EXPECT_EQ(s_public.GetModulus(), pub.GetModulus());
    EXPECT_EQ(s_public.GetPublicExponent(), pub.GetPublicExponent());
    EXPECT_EQ(s_private.GetPrivateExponent(), priv.GetPrivateExponent());
    EXPECT_EQ(s_private.GetPrime1(), priv.GetPrime1());
    EXPECT_THROW(CEncryption::RSAPublicKeyFromString("bm90IGEga2V5\n"), CryptoPP::Exception);

    const std::string pubFile = dir.file("pub.der"), privFile = dir.file("priv.der");
    CEncryption::RSAPublicKeySave(pubFile, s_public);
    testutil::WriteFile(privFile, "old");
    ::chmod(privFile.c_str(), 0644);
    CEncryption::RSAPrivateKeySave(privFile, s_private);
    EXPECT_EQ(0600, testutil::FileMode(privFile));
    EXPECT_EQ(CEncryption::StringDecryptBase64(pubText), testutil::ReadFile(pubFile));
    EXPECT_EQ(CEncryption::StringDecryptBase64(privText), testutil::ReadFile(privFile));

    CryptoPP::RSAFunction loadedPub;
    CryptoPP::InvertibleRSAFunction loadedPriv;
    CEncryption::RSAPublicKeyLoad(pubFile, loadedPub);
    CEncryption::RSAPrivateKeyLoad(privFile, loadedPriv);
    EXPECT_EQ(s_public.GetModulus(), loadedPub.GetModulus());
    EXPECT_EQ(s_private.GetPrivateExponent(), loadedPriv.GetPrivateExponent());
    EXPECT_THROW(CEncryption::RSAPublicKeyLoad(dir.file("missing"), loadedPub), CryptoPP::Exception);

    // openssl reads both forms and speaks the same OAEP (SHA-1).
    EXPECT_EQ(0, testutil::Shell("openssl pkey -inform DER -in '" + privFile + "' -noout"));
    const std::string plain = RandomBytes(200, 8);
    testutil::WriteFile(dir.file("plain"), plain);
    ASSERT_EQ(0, testutil::Shell("openssl pkeyutl -encrypt -pubin -keyform DER -inkey '" + pubFile +
                                 "' -pkeyopt rsa_padding_mode:oaep -in '" + dir.file("plain") + "' -out '" +
                                 dir.file("cipher") + "'"));
    EXPECT_EQ(plain, CEncryption::RSAStringDecrypt(testutil::ReadFile(dir.file("cipher")), s_private));
    testutil::WriteFile(dir.file("ours"), CEncryption::RSAStringEncrypt(plain, s_public));
    EXPECT_EQ(plain, testutil::ShellOutput("openssl pkeyutl -decrypt -keyform DER -inkey '" + privFile +
                                           "' -pkeyopt rsa_padding_mode:oaep -in '" + dir.file("ours") + "'"));
}

}  // namespace
