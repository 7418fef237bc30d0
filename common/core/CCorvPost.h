// The ordered form entries of one HTTP request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCorvPost {
public:
    struct POST_DATA {
        std::wstring name;   // field name; empty for a file part
        std::wstring value;  // field value as stored; empty for a file part
        bool isFile = false;
        std::string nameUtf8;  // field name, or the file name of a file part
        std::string valueUtf8;
        std::string contentType;  // file part only
        void* stream = nullptr;   // file part: user data of the read callback
        int64_t length = 0;       // file part: bytes the part carries
    };

    CCorvPost();
    explicit CCorvPost(const std::string& charset);

    // Drops the first entry of that exact name, then appends the text field.
    void MakeHeader(const std::wstring& name, const std::wstring& value);
    // Appends a file part.
    void MakeFile(const std::wstring& fileName, void* stream, int64_t length);
    static std::string GetContentType(const std::wstring& fileName);

    void Clear();
    int Size() const;
    // Null for an index out of range.
    POST_DATA* GetPostData(int index);
    const POST_DATA* GetPostData(int index) const;

    void SetCharset(const std::string& charset);
    const std::string& GetCharset() const { return m_charset; }

private:
    std::vector<POST_DATA> m_entries;
    std::string m_charset;
};
