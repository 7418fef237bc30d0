#include "agent/traylink/CCorvIotTrayManager.h"

#include <algorithm>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentFiles.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CorvUtility.h"

std::shared_ptr<CCorvIotTrayManager> CCorvIotTrayManager::m_trayManager;

namespace {

std::mutex g_instanceLock;

}  // namespace

CCorvIotTrayManager::CCorvIotTrayManager()
    : m_trayPort(0),
      m_trayCallLockTimeoutMs(TRAY_CALL_LOCK_TIMEOUT_MS),
      m_announcements(0),
      m_runTrayTimeoutMs(RUN_TRAY_TIMEOUT_MS),
      m_exitTray(false),
      m_heldClosed(false),
      m_pickerTimeoutMs(PICKER_TIMEOUT_MS),
      m_dropZoneTimeoutMs(DROP_ZONE_TIMEOUT_MS),
      m_addLocalFilesTimeoutMs(ADD_LOCAL_FILES_TIMEOUT_MS),
      m_syncIpStop(false),
      m_syncIntervalMs(1000)
{
}

CCorvIotTrayManager::~CCorvIotTrayManager() {}

std::shared_ptr<CCorvIotTrayManager> CCorvIotTrayManager::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!m_trayManager) {
        m_trayManager = std::make_shared<CCorvIotTrayManager>();
        m_trayManager->LoadCorvIotTrayPath();
    }
    return m_trayManager;
}

void CCorvIotTrayManager::FreeInstance()
{
    std::shared_ptr<CCorvIotTrayManager> manager;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        manager = m_trayManager;
    }
    if (!manager)
        return;
    manager->TerminateSyncIpThread();
    manager->JoinSyncIpThread();
    // Held page requests end now, so the server's workers are free for its stop.
    manager->FailAllHeldRequests();
    if (manager->GetCorvIotTrayPort() != 0)
        manager->SendTerminate();
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (m_trayManager == manager)
        m_trayManager.reset();
}

// ---- Paths and port -------------------------------------------------------------------

void CCorvIotTrayManager::LoadCorvIotTrayPath()
{
    const std::string agentPath = CIotConfig::Instance()->GetCorvIotPath();
    m_trayPath = AppendPath(agentPath, std::wstring(CORVANETRAY_PROCESS_NAME));
    m_portFilePath = AppendPath(agentPath, std::wstring(CORVANETRAY_PORT_FILE_NAME));
}

std::wstring CCorvIotTrayManager::GetCorvIotTrayPath() const { return m_trayPath; }

std::wstring CCorvIotTrayManager::GetCorvIotTrayPortFilePath() const { return m_portFilePath; }

void CCorvIotTrayManager::SetCorvIotTrayPort(int port) { m_trayPort = port; }

void CCorvIotTrayManager::SetCorvIotTrayPort(const std::wstring& text) { m_trayPort = PortFromText(WideToUtf8(text)); }

int CCorvIotTrayManager::GetCorvIotTrayPort() const { return m_trayPort; }

int CCorvIotTrayManager::PortFromText(const std::string& text)
{
    int32_t value = 0;
    if (!DecimalTextToInt32(text, value))
        return 0;
    return (value >= 1 && value <= 65535) ? value : 0;
}

int CCorvIotTrayManager::GetCorvIotTrayPortFromFile() const
{
    std::string text;
    if (!ReadWholeFile(WideToUtf8(m_portFilePath), text) || text.empty())
        return 0;
    return PortFromText(text);
}

// ---- Announcement -----------------------------------------------------------------------

void CCorvIotTrayManager::SetRunTrayTimeout(int milliseconds) { m_runTrayTimeoutMs = milliseconds; }

bool CCorvIotTrayManager::WaitRunTrayCondition(uint64_t since)
{
    std::unique_lock<std::mutex> lock(m_runTrayWaitLock);
    return m_runTrayCondition.wait_for(lock, std::chrono::milliseconds(m_runTrayTimeoutMs.load()),
                                       [&] { return m_announcements > since; });
}

void CCorvIotTrayManager::NotifyRunTrayCondition()
{
    std::lock_guard<std::mutex> guard(m_runTrayWaitLock);
    ++m_announcements;
    m_runTrayCondition.notify_all();
}

uint64_t CCorvIotTrayManager::GetAnnouncementCount() const
{
    std::lock_guard<std::mutex> guard(m_runTrayWaitLock);
    return m_announcements;
}

// ---- Flags and lists -------------------------------------------------------------------

bool CCorvIotTrayManager::IsExitTray() const
{
    std::lock_guard<std::mutex> guard(m_exitTrayLock);
    return m_exitTray;
}

void CCorvIotTrayManager::IsExitTray(bool exiting)
{
    std::lock_guard<std::mutex> guard(m_exitTrayLock);
    m_exitTray = exiting;
}

void CCorvIotTrayManager::PushSendTransferStartId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_sendStartLock);
    m_sendStartIds.push_back(id);
}

void CCorvIotTrayManager::RemoveSendTransferStartId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_sendStartLock);
    auto it = std::find(m_sendStartIds.begin(), m_sendStartIds.end(), id);
    if (it != m_sendStartIds.end())
        m_sendStartIds.erase(it);
}

void CCorvIotTrayManager::ClearSendTransferStartId()
{
    std::lock_guard<std::mutex> guard(m_sendStartLock);
    m_sendStartIds.clear();
}

int CCorvIotTrayManager::GetSendTransferStartCount() const
{
    std::lock_guard<std::mutex> guard(m_sendStartLock);
    return static_cast<int>(m_sendStartIds.size());
}

// ---- Sign-in state ------------------------------------------------------------------------

std::wstring CCorvIotTrayManager::GetLoginId() const
{
    std::shared_lock<std::shared_mutex> lock(m_loginIdLock);
    return m_loginId;
}

void CCorvIotTrayManager::SetLoginId(const std::wstring& loginId)
{
    std::unique_lock<std::shared_mutex> lock(m_loginIdLock);
    m_loginId = loginId;
    if (!loginId.empty()) {
        std::lock_guard<std::mutex> sync(m_syncIpMutex);
        m_syncIpCondition.notify_one();
    }
}
