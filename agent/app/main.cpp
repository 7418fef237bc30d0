// corvaneas.bin: the agent daemon.
#include "agent/app/AgentMain.h"
#include "common/core/FreedMemory.h"

int main(int argc, char** argv)
{
    UseProgramAllocator();
    return CorvaneasMain(argc, argv);
}
