// What the tray's jobs show on the tray icon: the running-transfer list and notifications
// titled with the signed-in id. Nothing happens without a tray icon.
#pragma once

#include <string>

namespace TrayJobNotice {

std::wstring LoginId();
std::wstring Text(const std::wstring& key);
void AddRunning(const std::wstring& transferId);
void RemoveRunning(const std::wstring& transferId);
// The notification of the table's text under key (or the text given), time-out -1.
void Show(const std::wstring& key);
void ShowText(const std::wstring& text, const std::wstring& folderPath = L"");

}  // namespace TrayJobNotice
