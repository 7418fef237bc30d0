// Loopback TCP sockets for the tests of who holds a connection: one that another user made
// (its owner, as the kernel's socket table says), one connected from a chosen source port,
// a close with a reset, what the server's end of a connection has not read yet, and whether
// a process still holds a given socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace testutil {

// A socket owned by uid (made with that file-system user on this thread), bound to an
// ephemeral port of source (a loopback address) and connected to 127.0.0.1:port; -1 on
// failure.
int ConnectAsUser(uid_t uid, int port, const std::string& source = "127.0.0.1");
// A socket of this process connected to 127.0.0.1:port from 127.0.0.1:sourcePort; -1 on failure.
int ConnectFromPort(int port, int sourcePort);
// The port of a socket's own end, 0 on failure.
int LocalPort(int fd);
// Reads until an HTTP answer's head and its Content-Length of body arrived, the peer
// closed, or timeoutMs passed; what arrived.
std::string ReadAnswer(int fd, int timeoutMs = 60000);
// Closes fd with a reset instead of the orderly end (SO_LINGER of 0).
void CloseWithReset(int fd);
// Bytes that the server's end of 127.0.0.1:clientPort -> 127.0.0.1:serverPort holds unread
// (its receive queue in /proc/net/tcp); -1 when there is no such socket.
long UnreadBytes(int serverPort, int clientPort);
// The inode of the socket whose end is 127.0.0.1:localPort -> 127.0.0.1:remotePort in the
// TCP table of process pid's network namespace (a localPort of 0: any); 0 when there is none.
unsigned long SocketInode(pid_t pid, int localPort, int remotePort);
// Whether process pid has a descriptor of the socket with that inode.
bool HoldsSocket(pid_t pid, unsigned long inode);

}  // namespace testutil
