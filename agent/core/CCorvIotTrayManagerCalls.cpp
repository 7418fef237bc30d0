// Calls into the tray program.
#include "agent/core/CCorvIotTrayManager.h"

// No tray transport yet: every call fails as it does while the tray's port is 0.

bool CCorvIotTrayManager::SendMessageCount(const std::wstring&) { return false; }

bool CCorvIotTrayManager::SendNotification(const std::wstring&, const std::wstring&, const std::wstring&,
                                           const std::wstring&, const std::wstring&, const std::wstring&,
                                           const std::wstring&, const std::wstring&, const std::wstring&)
{
    return false;
}

std::wstring CCorvIotTrayManager::SendGetVersion(std::wstring&) { return std::wstring(); }

bool CCorvIotTrayManager::SendTerminate() { return false; }

bool CCorvIotTrayManager::ResponseCommand(const std::wstring&, const std::string&) { return false; }
