// corvaneas.bin: the agent daemon.
#include "agent/core/AgentMain.h"

int main(int argc, char** argv) { return CorvaneasMain(argc, argv); }
