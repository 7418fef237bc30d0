// Entry of the agent program corvaneas.bin: "start" (refuses a second agent, detaches,
// starts the managers in order, writes the pid file, waits for SIGTERM, shuts down) and
// "stop" (signals the agent named by the pid file).
#pragma once

// The program's main. Exit status 1 when "start" or "stop" cannot read corvaneas.conf, and
// when the daemon of "start" ends (or stays silent) before its server runs; else 0.
int CorvaneasMain(int argc, char** argv);

// True when the process exists and its program path (first element of its command line)
// contains "corvaneas.bin".
bool IsCorvaneasPid(int pid);

// Prints "signal %d\n" (for SIGINT, SIGQUIT, SIGHUP taken by the signal wait).
void signal_handler(int signalNumber);
