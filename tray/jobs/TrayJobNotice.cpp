#include "tray/jobs/TrayJobNotice.h"

#include "tray/shell/CTrayTaskBar.h"

namespace TrayJobNotice {

std::wstring LoginId()
{
    CTrayTaskBar* bar = GetAppTrayTaskBar();
    return bar ? bar->GetLoginId() : std::wstring();
}

std::wstring Text(const std::wstring& key)
{
    CTrayTaskBar* bar = GetAppTrayTaskBar();
    return bar ? bar->GetStringFromStringTable(key) : std::wstring();
}

void AddRunning(const std::wstring& transferId)
{
    CTrayTaskBar* bar = GetAppTrayTaskBar();
    if (!bar)
        return;
    bar->PushTransferId(transferId);
    bar->ChangeIcon();
}

void RemoveRunning(const std::wstring& transferId)
{
    CTrayTaskBar* bar = GetAppTrayTaskBar();
    if (!bar)
        return;
    bar->EraseTransferId(transferId);
    bar->ChangeIcon();
}

void ShowText(const std::wstring& text, const std::wstring& folderPath)
{
    CTrayTaskBar* bar = GetAppTrayTaskBar();
    if (bar)
        bar->ShowTrayMessage(bar->GetLoginId(), text, L"", folderPath, L"", 0, -1);
}

void Show(const std::wstring& key) { ShowText(Text(key)); }

}  // namespace TrayJobNotice
