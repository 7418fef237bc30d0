#include "common/core/CStringTable.h"

#include "common/core/CorvJson.h"

struct CStringTable::Table {
    WDocument document;
};

namespace {

const std::wstring kDefaultTable =
    L"{"
    L"\"ID_ASK_FILENAME\":\"The '%s' file already exists in the folder.\","
    L"\"ID_ASK_EXIST\":\"Existing file\","
    L"\"ID_ASK_NEWFILESIZE\":\"The size of the new file is %s.\","
    L"\"ID_ASK_ALLCHECK\":\"Apply this option to all files\","
    L"\"ID_ASK_BTN_OVERWRITE\":\"Overwrite\","
    L"\"ID_ASK_BTN_RESUME\":\"Resume\","
    L"\"ID_ASK_BTN_SAVEAS\":\"Save as...\","
    L"\"ID_ASK_BTN_CANCEL\":\"Cancel\","
    L"\"ID_ASK_BTN_JUMP\":\"Skip\","
    L"\"ID_ASK_BTN_SAVEAUTO\":\"Autosave\","
    L"\"ID_ASK_TEXT_AUTONAME_TAIL\":\"It will be saved as '%s'\","
    L"\"ID_ASK_ALLCHECK_NEW\":\"Do this for the next %d conflicts\","
    L"\"ID_ASK_SUN\":\"Sun\","
    L"\"ID_ASK_MON\":\"Mon\","
    L"\"ID_ASK_TUE\":\"Tue\","
    L"\"ID_ASK_WED\":\"Wed\","
    L"\"ID_ASK_THU\":\"Thu\","
    L"\"ID_ASK_FRI\":\"Fri\","
    L"\"ID_ASK_SAT\":\"Sat\","
    L"\"ID_ASK_AM\":\"AM\","
    L"\"ID_ASK_PM\":\"PM\","
    L"\"ID_MSG_ACCESS_DENIED\":\" File access failed.\","
    L"\"ID_ERRTITLE_FILE_DOWNLOAD_FAIL\":\"Exception has occurred while downloading.\","
    L"\"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL\":\"Exception has occurred when checking connection.\","
    L"\"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL\":\"Exception has occurred while transferring data.\","
    L"\"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR\":\"Save path does not exist in the server.\","
    L"\"ID_ERRTITLE_SERVER_SCRIPT_ERROR\":\"Exception has occurred in the server script.\","
    L"\"ID_ERRTITLE_SEND_INFO_FAIL\":\"Exception has occurred while checking the server.\","
    L"\"ID_ERRTITLE_WRITE_UPLOAD_ERROR\":\"No permission to write in the upload path of the server \","
    L"\"ID_ERRMSG_SEND_HEADER_FAIL\":\"Exception has occurred while transferring header.\","
    L"\"ID_OPEN_FILE_DIALOG_TITLE\":\"Open File\","
    L"\"ID_DIR_DIALOG_TITLE\":\"Select a directory\","
    L"\"ID_DOWNLOAD_PATH_DIALOG\":\"Select a directory\""
    L"}";

}  // namespace

CStringTable::CStringTable() : m_language(L"en"), m_tableText(kDefaultTable), m_table(new Table)
{
    ParseWideJson(m_table->document, m_tableText);
}

CStringTable::~CStringTable() = default;

const std::wstring& CStringTable::GetDefaultStringTable() { return kDefaultTable; }

std::wstring CStringTable::GetString(const std::wstring& key) const
{
    const WDocument& doc = m_table->document;
    if (!doc.IsObject()) {
        return std::wstring();
    }
    // Exact code-unit match; the key may hold characters that a C string would cut.
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const WValue& name = it->name;
        if (name.GetStringLength() == key.size() &&
            key.compare(0, key.size(), name.GetString(), name.GetStringLength()) == 0) {
            return JsonValueToWideString(it->value, std::wstring());
        }
    }
    return std::wstring();
}

bool CStringTable::SetStringTable(const std::wstring& language, const std::wstring& text)
{
    // A fresh document drops the previous table and its memory.
    m_table.reset(new Table);
    ParseWideJson(m_table->document, text);
    // Only an object or an array is a document here; a bare value is refused.
    if (m_table->document.HasParseError() || !(m_table->document.IsObject() || m_table->document.IsArray())) {
        m_table.reset(new Table);  // empty (null) table: every look-up gives empty text
        return false;
    }
    m_language = language;
    m_tableText = text;
    return true;
}

std::wstring CStringTable::GetLanguage() const { return m_language; }

std::wstring CStringTable::GetStringTable() const { return m_tableText; }

std::wstring CStringTable::GetUniversalName(const std::wstring& /*path*/, std::wstring& /*first*/,
                                            std::wstring& /*second*/)
{
    return std::wstring();
}

bool CStringTable::IsOpenAnotherProcess(const std::wstring& /*path*/) { return false; }
