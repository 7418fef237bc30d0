// Protection of the store columns that are never kept in the clear (network ids and passwords,
// slice IVs). Key and IV come from a SHA-512 digest of the installation secret and the machine's
// MAC address mixed with the row's id. The secret is 32 random bytes kept as hex in "store.key"
// in the database directory (mode 0600), created once by whichever program opens the stores first.
#pragma once

#include <string>

class CStoreCipher {
public:
    static constexpr char STORE_KEY_FILE_NAME[] = "store.key";
    static constexpr unsigned int SECRET_LENGTH = 32;  // bytes; 64 hex digits in the file

    // Reads "store.key" in dbDir, creating dbDir (0700) and the file when missing, and makes it
    // the process-wide secret. False (and no secret held) when it can be neither read nor made.
    static bool Open(const std::string& dbDir);
    static bool IsOpen();
    // Forgets the secret; later calls protect nothing and read every value as absent.
    static void Close();

    // Reads or creates the secret of dbDir without installing it; false on failure.
    static bool LoadSecret(const std::string& dbDir, std::string& secretHex);

    // File helpers of every store: creates the missing folders of path with mode 0700; creates
    // an absent file with mode 0600 (an existing one is left as it is). False on failure.
    static bool MakePrivateDirectories(const std::string& path);
    static bool MakePrivateFile(const std::string& path);

    // Text form: Base64 (72-character lines, final "\n") of the Base64 of the AES-256-CBC
    // zero-padded ciphertext of the UTF-8 text. Empty text, or no secret held, gives "".
    static std::string EncryptText(const std::string& id, const std::wstring& text);
    // True and the text when stored decrypts cleanly; an empty stored text gives true and "".
    // Otherwise false and text emptied (the value is absent).
    static bool DecryptText(const std::string& id, const std::string& stored, std::wstring& text);
    // The same, absent as "".
    static std::wstring DecryptText(const std::string& id, const std::string& stored);

    // Array form: Base64 without line breaks of the AES-256-CBC zero-padded ciphertext of the
    // Base64 text (72-character lines, final "\n") of the bytes; 44 characters for 16 bytes.
    // No secret held gives "".
    static std::string EncryptArray(const std::string& id, const unsigned char* data, unsigned int length);
    // True when stored decodes cleanly to exactly length bytes, which are written to out.
    // Otherwise (empty, damaged, another installation or id) false and out is left unchanged.
    static bool DecryptArray(const std::string& id, const std::string& stored, unsigned char* out, unsigned int length);
};
