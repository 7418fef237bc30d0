#include "tray/app/CTrayApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>

#include <boost/filesystem.hpp>
#include <boost/locale.hpp>
#include <curl/curl.h>
#include <wx/evtloop.h>
#include <wx/snglinst.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CorvFileNames.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "common/core/ServerTls.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tray/app/TrayJobKinds.h"
#include "tray/server/CCorvaneTrayModule.h"
#include "tray/server/CMongooseServer.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CCorvaneasConfig.h"
#include "tray/shell/CParentWindow.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/CTrayTaskBar.h"
#include "tray/shell/TrayFiles.h"
#include "tray/shell/TrayPost.h"

wxIMPLEMENT_APP_NO_MAIN(CTrayApp);

namespace {

// The running application, as other threads may reach it: set once start-up has ended and
// cleared when shut-down begins, both under the lock that an exit request holds.
std::mutex g_runningLock;
CTrayApp* g_running = nullptr;
bool g_exitRequested = false;

int ReadPort(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

CTrayApp::CTrayApp()
{
    m_exitTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ExitWhenDialogsClosed(); });
}

CTrayApp::~CTrayApp() = default;

bool CTrayApp::OnInit()
{
    CCorvaneasConfig::Instance()->Parse();

    int first = 0;
    if (argc == 10)
        first = 1;
    else if (argc != 9)
        return false;
    std::string values[9];
    for (int i = 0; i < 9; ++i)
        values[i] = std::string(argv[first + i].utf8_str());
    m_agentDirectory = Utf8ToWide(values[0]);
    m_databaseDirectory = Utf8ToWide(values[1]);
    const std::wstring vekUrl = Utf8ToWide(values[2]);
    const std::wstring dailyBackupUrl = Utf8ToWide(values[3]);
    const std::wstring serviceName = Utf8ToWide(values[4]);
    m_port = ReadPort(values[5]);
    m_sslPort = values[6].empty() ? 0 : ReadPort(values[6]);
    const bool showIcon = values[7] == "true";
    m_ninthValue = Utf8ToWide(values[8]);

    m_checker.reset(new wxSingleInstanceChecker(wxString(TRAYAPP_SINGLE_CHECKER_NAME)));
    if (m_checker->IsAnotherRunning())
        return false;

    CTraySettings::Get().Set(m_agentDirectory, m_databaseDirectory, m_port, m_sslPort);
    boost::filesystem::path::imbue(boost::locale::generator()(""));
    curl_global_init(CURL_GLOBAL_ALL);
    // The agent presents the per-installation certificate.
    CCorvCURL::SetTrustedCertificates(GetServerCertificateFile());

    CParentWindow* parent = CParentWindow::GetInstance();
    parent->ShowTopWindow(false);
    SetTopWindow(parent);

    const std::string database = WideToUtf8(m_databaseDirectory);
    RegisterTrayDownloadJobs();
    RegisterTrayUploadJobs();
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (manager) {
        manager->CreateSceduleDB(database);
        manager->CreateMftDB(database);
    }
    CTransferInfoDBManager::Instance()->CreateTable(database);

    m_taskBar = new CTrayTaskBar(this);
    m_taskBar->SetVekUrl(vekUrl);
    m_taskBar->SetDailyBackupUrl(dailyBackupUrl);
    m_taskBar->SetServiceName(serviceName);
    SetAppTrayTaskBar(m_taskBar);
    if (showIcon)
        m_taskBar->ChangeIcon();

    CCorvaneTrayModule::SetExitRequest(&CTrayApp::RequestExit);
    const std::string serverConf = AppendPathToString(m_agentDirectory, std::string(MONGOOSE_CONFIG_FILE_NAME));
    if (!CMongooseServer::Instance()->Start(serverConf)) {
        // Nothing of this run stays behind.
        CMongooseServer::FreeInstance();
        CTransferManager::FreeInstance();
        SetAppTrayTaskBar(nullptr);
        delete m_taskBar;
        m_taskBar = nullptr;
        CTransferInfoDBManager::FreeInstance();
        curl_global_cleanup();
        return false;
    }
    const std::string port = CMongooseServer::Instance()->GetPort();
    SetCorvaneTrayPort(m_agentDirectory, port);
    SendCorvaneTrayPort(port);
    std::lock_guard<std::mutex> lock(g_runningLock);
    g_running = this;
    if (g_exitRequested)
        CallAfter([this]() { ExitWhenDialogsClosed(); });
    return true;
}

int CTrayApp::OnExit()
{
    {
        std::lock_guard<std::mutex> lock(g_runningLock);
        g_running = nullptr;
    }
    RemoveTrayPortFile(m_agentDirectory);
    CMongooseServer::FreeInstance();
    CTransferManager::FreeInstance();
    if (m_taskBar) {
        m_taskBar->CloseDropZone();
        m_taskBar->CloseDialog();
        m_taskBar->SendExitTrayToMessageUrl();
        SetAppTrayTaskBar(nullptr);
        delete m_taskBar;
        m_taskBar = nullptr;
    }
    CTransferInfoDBManager::FreeInstance();
    CParentWindow::FreeInstance();
    curl_global_cleanup();
    return 0;
}

void CTrayApp::RequestExit()
{
    // Queuing an event is safe from any thread; the lock keeps the application alive meanwhile.
    std::lock_guard<std::mutex> lock(g_runningLock);
    g_exitRequested = true;
    if (CTrayApp* app = g_running)
        app->CallAfter([app]() { app->ExitWhenDialogsClosed(); });
}

void CTrayApp::ExitWhenDialogsClosed()
{
    // Quitting from inside a dialog's nested loop would only end that loop: end the
    // dialogs (as cancels) first and leave the main loop once it is the active one.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (active && active != GetMainLoop()) {
        if (m_taskBar)
            m_taskBar->CloseDialog();
        // Looked at again once the nested loop had its turn.
        m_exitTimer.StartOnce(20);
        return;
    }
    ExitMainLoop();
}

bool CTrayApp::SetCorvaneTrayPort(const std::wstring& agentDirectory, const std::string& port)
{
    return WriteFileAtomically(AppendPathToString(agentDirectory, std::string(TRAYAPP_PORT_FILE_NAME)), port);
}

bool CTrayApp::SendCorvaneTrayPort(const std::string& port)
{
    const std::wstring url = CTraySettings::Get().AgentUrl(CORVIOT_SERVER_HTTP_URL, CORVIOT_SERVER_HTTPS_URL);
    return TrayPostForm(url, {{L"_action", "port"}, {L"_port", port}}, 5);
}

void CTrayApp::RemoveTrayPortFile(const std::wstring& agentDirectory)
{
    const std::string path = AppendPathToString(agentDirectory, std::string(TRAYAPP_PORT_FILE_NAME));
    struct stat info;
    if (lstat(path.c_str(), &info) == 0)
        unlink(path.c_str());
}
