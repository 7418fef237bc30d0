// A private desktop for tray tests: Xvfb on a display no other desktop of the machine has,
// a DBus session, a system tray host (trayer) and a recording notification server; and the
// tray program started in a private mount namespace with its own installation folder, agent
// directory, home and a PATH that records what the tray hands to xdg-open.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace testutil {

class TrayDesktop {
public:
    TrayDesktop();
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    const std::string& Display() const { return m_display; }
    const std::string& BusAddress() const { return m_bus; }
    // Environment a GUI program of this desktop needs.
    std::map<std::string, std::string> Environment() const;
    // Runs a shell command with this desktop's environment; its standard output.
    std::string Run(const std::string& command) const;
    // Geometry "x y w h" of the first window with that exact name, empty when none.
    std::string WindowGeometry(const std::string& name) const;
    // Colours (#RRGGBB) of the pixels of a screen rectangle, with their counts.
    std::map<std::string, int> Colours(int x, int y, int width, int height) const;
    // Gives the keyboard focus to the last visible window whose name matches the pattern
    // (xdotool's regular expression) and, once the X server reports that window focused,
    // runs the xdotool commands (typed keys reach the focused window). Retries the focus
    // until the time-out; false when the window never got it.
    bool TypeInto(const std::string& namePattern, const std::string& commands, int timeoutMs = 20000) const;
    // Saves a PNG of the rectangle; true when written.
    bool Screenshot(const std::string& path, int x, int y, int width, int height) const;
    // Notify calls recorded so far, one JSON text each.
    std::vector<std::string> Notifications() const;
    // Clicks a recorded notification (its "default" action unless another is named).
    void ClickNotification(int id, const std::string& action = "default") const;

private:
    TempDir m_dir;
    std::string m_display;
    std::string m_bus;
    std::vector<pid_t> m_pids;
    int m_displayLock = -1;  // holds the display number while the desktop lives
};

struct TrayOptions {
    int agentHttpPort = 1;   // a closed port unless a test gives a recorder's
    int agentHttpsPort = 0;  // 0: the seventh value stays empty
    std::string serverConf;  // content of server.conf in the agent directory (none when empty)
    bool showIcon = true;
    std::string serviceName = "CorvaneTest";
    std::vector<std::string> arguments;  // when set, replaces the nine values
    std::map<std::string, std::string> environment;
    // When set, the program runs as this user (setpriv), who then owns the tray's folders.
    std::string user;
    // Certificate and key of the local servers (PEM files); generated when empty.
    std::string certificate;
    std::string key;
};

// How long a start or an end of the tray may take: a ThreadSanitizer build took 13 s to
// start with ten trays sharing each core, and CI's machine can be busier still.
constexpr int TRAY_START_WAIT_MS = 300000;

class TrayProcess {
public:
    TrayProcess(const TrayDesktop& desktop, const TrayOptions& options = TrayOptions());
    ~TrayProcess();
    TrayProcess(const TrayProcess&) = delete;
    TrayProcess& operator=(const TrayProcess&) = delete;

    // Starts the program (again after it ended); with waitForPort, waits for a fresh "trayport"
    // (false on exit, or after TRAY_START_WAIT_MS).
    bool Start(bool waitForPort = true);
    pid_t Pid() const { return m_pid; }
    int Port() const;  // the HTTPS port from "trayport", 0 when none
    // Waits for the program to end; its exit status (as waitpid), -1 on time-out.
    int WaitExit(int timeoutMs);
    bool Running();
    void Terminate();  // SIGTERM

    const std::string& Root() const { return m_dir.path(); }
    std::string AgentDirectory() const { return m_dir.file("agent"); }
    std::string DatabaseDirectory() const { return m_dir.file("db"); }
    std::string Home() const { return m_dir.file("home"); }
    std::string InstallFolder() const { return m_dir.file("opt"); }
    std::string Certificate() const { return m_dir.file("opt/ssl/server.crt"); }
    // Every argument list the PATH shim's xdg-open got, one line each.
    std::vector<std::string> OpenedWithXdgOpen() const;
    std::string Output() const;

    // "curl -sS ..." against the tray: HTTPS (verified with the certificate) or HTTP. Fields
    // ("name=value") go as they are, except "_file=@path[;type=...]", a file part. /webpage
    // is called as the test page (kTestPageOrigin, listed in the tray's corvaneas.conf), the
    // other paths as the agent, with the per-start secret the program got (this process's
    // own unless the options' environment gives one), unless extra names an Origin or a secret.
    std::string Curl(const std::string& path, const std::vector<std::string>& fields, bool https = false,
                     const std::string& extra = "") const;

private:
    const TrayDesktop& m_desktop;
    TrayOptions m_options;
    TempDir m_dir;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

// Quotes a text for sh.
std::string ShellQuote(const std::string& text);

}  // namespace testutil
