// The tray-window requests that /send and /webpage share: reading the request and asking
// the tray, which holds the page's request until the user answers.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

struct mg_connection;

namespace webwindows {

// Extra check of a module on the parsed request (for example the signed-in user).
using Allowed = bool (*)(const WDocument& document);

// Parses `_param`, checks its action word (and `allowed`, when given) and reads a non-empty
// "uuid".
bool ReadWindowRequest(const std::wstring& param, const wchar_t* word, WDocument& document, std::wstring& uuid,
                       Allowed allowed = nullptr);

// The open-file picker: "resource", "isAddOneFile" (false by default) and "allowExtension".
bool OpenFileDialog(mg_connection* connection, const WDocument& document, const std::wstring& uuid);

// The drop zone at the page's rectangle; "addEmptyDirectory" takes the module's default.
bool ShowDropZone(mg_connection* connection, const WDocument& document, const std::wstring& uuid,
                  bool addEmptyDirectoryByDefault);

// "hideDropZone" with its "uuid".
bool HideDropZone(const std::wstring& param);

}  // namespace webwindows
