// User-visible texts by "ID_" key: a built-in English table that a page may
// replace with a JSON object of its own (another language).
//
// Not locked: filled by the creating thread, then only read.
#pragma once

#include <memory>
#include <string>

class CStringTable {
public:
    // Language "en" and the built-in table.
    CStringTable();
    ~CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    // Text under the key (exact, case-sensitive); numbers in decimal, booleans as
    // "true"/"false"; empty for a missing key, null, object or array, or when the
    // table is not a JSON object.
    std::wstring GetString(const std::wstring& key) const;

    // Replaces the table by the JSON text. On success stores language and text
    // and returns true; on a parse failure returns false, the table stays empty
    // and language and text keep their previous values.
    bool SetStringTable(const std::wstring& language, const std::wstring& text);

    std::wstring GetLanguage() const;
    std::wstring GetStringTable() const;

    // The built-in table text.
    static const std::wstring& GetDefaultStringTable();

    // Linux: always empty; the two reference arguments are left untouched.
    static std::wstring GetUniversalName(const std::wstring& path, std::wstring& first, std::wstring& second);
    // Linux: always false.
    static bool IsOpenAnotherProcess(const std::wstring& path);

private:
    struct Table;
    std::wstring m_language;
    std::wstring m_tableText;
    std::unique_ptr<Table> m_table;
};
