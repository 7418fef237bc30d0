/*
 * Turns page requests into calls on the tray manager. ReadWindowRequest screens the raw text and
 * yields the uuid; OpenFileDialog and ShowDropZone then work on the parsed document, while
 * HideDropZone does both steps itself. The senders return the tray manager's own answer.
 */
#include "agent/web/WebWindows.h"

#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/WebJson.h"

using namespace corvjson;
using namespace webjson;

namespace webwindows {

bool ReadWindowRequest(const std::wstring& param, const wchar_t* word, WDocument& document, std::wstring& uuid,
                       Allowed allowed)
{
    // The order matters: the action word and the module's check both read the document that
    // ParseParam fills. On a refusal here uuid is left as it was.
    if (!ParseParam(document, param) || !IsAction(document, word) || (allowed && !allowed(document)))
        return false;
    uuid = Text(document, L"uuid");
    return !uuid.empty();
}

bool OpenFileDialog(mg_connection* connection, const WDocument& document, const std::wstring& uuid)
{
    return CCorvIotTrayManager::Instance()->SendOpenFileDialog(connection, uuid, Text(document, L"resource"),
                                                               Bool(document, L"isAddOneFile", false),
                                                               Text(document, L"allowExtension"));
}

bool ShowDropZone(mg_connection* connection, const WDocument& document, const std::wstring& uuid,
                  bool addEmptyDirectoryByDefault)
{
    // The rectangle goes to the tray exactly as read, with no range check here.
    return CCorvIotTrayManager::Instance()->SendShowDropZone(
        connection, uuid, Text(document, L"dropId"), Int(document, L"x"), Int(document, L"y"), Int(document, L"width"),
        Int(document, L"height"), Bool(document, L"addEmptyDirectory", addEmptyDirectoryByDefault),
        Bool(document, L"debug", false));
}

bool HideDropZone(const std::wstring& param)
{
    WDocument document;
    std::wstring uuid;
    // The left side fills uuid, so it must run before the send.
    return ReadWindowRequest(param, L"hideDropZone", document, uuid) &&
           CCorvIotTrayManager::Instance()->SendHideDropZone(uuid);
}

}  // namespace webwindows
