// Reader of transfer-server answers made of "<name>value</name>" items.
#pragma once

#include <map>
#include <string>

class CCodeParser {
public:
    CCodeParser();

    // Reads every known item found in the answer; true when "file_code" or
    // "file_customerrorcode" was found.
    bool SetCode(const std::wstring& answer);
    // The value stored under the lower-cased name; empty when absent.
    std::wstring GetCodeData(const std::wstring& name) const;
    // First opening tag and first closing tag decide; value untouched when not found.
    bool FindData(const std::wstring& answer, const std::wstring& name, std::wstring& value) const;
    void SetData(const std::wstring& name, const std::wstring& value);

    // The result code: "file_customerrorcode" when not empty, else "file_code", read as a
    // decimal int. False when the text is empty, not decimal or out of the int range.
    bool GetResultCode(int& code) const;

    const std::map<std::wstring, std::wstring>& GetCodeMap() const { return m_codes; }

private:
    std::map<std::wstring, std::wstring> m_codes;
};
