// The `_param` of a local request: the JSON text most actions carry, whose "action" member
// repeats the form's `_action` (the action kit's reading of it; see ActionTable.h).
#pragma once

#include <string>

#include "common/core/CorvJson.h"

namespace local_actions {

// Parses param; false when the text is not valid JSON (an empty text included).
bool ParseParam(WDocument& document, const std::wstring& param);
// Whether the document's "action" member is exactly word.
bool IsAction(const WValue& document, const wchar_t* word);
// Both: false when param is not JSON; mismatch tells that its "action" is not word.
bool ReadParam(const std::wstring& param, const wchar_t* word, WDocument& document, bool& mismatch);

}  // namespace local_actions
