// corvaneas.bin: the agent daemon.
#include <malloc.h>

#include "agent/app/AgentMain.h"

int main(int argc, char** argv)
{
    // Request threads come and go (one per forwarded slice): with an arena per thread the
    // freed buffers stay spread over many arenas and the peak grows with the run's length.
    mallopt(M_ARENA_MAX, 4);
    // As in the tray: a fixed trim threshold gives a thread arena's top back once it is
    // freed (a sliding one lets megabytes of freed form fields stay in each arena).
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    return CorvaneasMain(argc, argv);
}
