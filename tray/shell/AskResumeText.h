// The ask-resume dialog's text arithmetic, kept apart from the window.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// A byte count as the dialog shows it: 1 to 10 bytes read "0.01KB".
std::wstring AskSizeText(long long bytes);
// The existing file's name for a line of width available (dialog width less both
// margins), whose label text is labelWidth wide and the name nameWidth wide: the
// head, "...", the last characters of the stem (five with the point) and the extension.
std::wstring ShortenFileName(const std::wstring& name, double available, double labelWidth, double nameWidth);
// The automatic name for its line; stemLength is the length of the existing file's
// name without its extension.
std::wstring ShortenAutoName(const std::wstring& name, std::size_t stemLength, double available, double labelWidth,
                             double nameWidth);
// The date line: "Wd, Mon DD, Y, hh:mm:ss AP", or for the language "kr" (any case)
// "Y-Mon-DD Wd, AP hh:mm:ss"; text(key) gives the message table's text.
std::wstring AskDateText(const std::tm& local, const std::wstring& language,
                         const std::function<std::wstring(const std::wstring&)>& text);
// The save-as dialog's filter for a file name: "ZIP files (*.Zip)|*.zip|All files (*.*)|*.*".
std::wstring SaveAsFilter(const std::wstring& fileName);
// The extension of a file name without its point ("" when it has none).
std::wstring ExtensionOf(const std::wstring& fileName);
