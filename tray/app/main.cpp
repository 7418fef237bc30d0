// corvanest: the tray program. SIGTERM, SIGINT and SIGHUP end it through its normal exit.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <wx/app.h>

#include "common/core/FreedMemory.h"
#include "common/core/LocalSecret.h"
#include "tray/app/CTrayApp.h"

namespace {

std::atomic<bool> g_leaving{false};

void WaitForSignals(sigset_t signals)
{
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0 || g_leaving.load())
            return;
        CTrayApp::RequestExit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    UseProgramAllocator();
    // The agent that started the tray handed it this start's secret; no child inherits it.
    local_secret::TakeFromEnvironment();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread waiter(WaitForSignals, signals);

    const int status = wxEntry(argc, argv);

    g_leaving.store(true);
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return status;
}
