// The tray's application object: start-up, shut-down and the process-wide values.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

class CTrayTaskBar;
class wxSingleInstanceChecker;

inline constexpr const char* TRAYAPP_SINGLE_CHECKER_NAME = "CorvaneTray";

class CTrayApp : public wxApp {
public:
    CTrayApp();
    ~CTrayApp() override;

    bool OnInit() override;
    int OnExit() override;

    CTrayTaskBar* GetTrayTaskBar() const { return m_taskBar; }
    int GetPort() const { return m_port; }
    int GetSslPort() const { return m_sslPort; }
    bool IsCorvaneasSsl() const { return m_sslPort != 0; }
    std::wstring GetSqliteDbPath() const { return m_databaseDirectory; }
    std::wstring GetCorvaneasPath() const { return m_agentDirectory; }

    bool SetCorvaneTrayPort(const std::wstring& agentDirectory, const std::string& port);
    bool SendCorvaneTrayPort(const std::string& port);
    void RemoveTrayPortFile(const std::wstring& agentDirectory);

    // Ends the main loop from any thread (the signal thread included, which may run before
    // the application object exists or after it has shut down); shut-down follows on the
    // GUI thread. A request before start-up has ended is carried out once it has.
    static void RequestExit();

private:
    void ExitWhenDialogsClosed();

    wxTimer m_exitTimer;
    CTrayTaskBar* m_taskBar = nullptr;
    int m_port = 0;
    int m_sslPort = 0;
    std::wstring m_ninthValue;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    std::wstring m_agentDirectory;
    std::wstring m_databaseDirectory;
};

wxDECLARE_APP(CTrayApp);
