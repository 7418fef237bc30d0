// The user that owns the caller's end of a TCP connection of this machine, as the kernel's
// socket table says: one exact look-up of the connection's addresses and ports through
// the sock_diag netlink interface, else a scan of /proc/net/tcp and tcp6 (where the
// netlink interface cannot be used); one reading of those files answers many connections
// at once.
//
// Only a socket that can be the far end of a connection the program accepted counts: one
// that a process still holds and that is established or closing after its own FIN. A
// closed end (in TIME_WAIT, or one that no file refers to any more) has no owner the
// kernel can tell, and a socket that is still connecting (SYN_SENT) can sit on the same
// addresses and ports as a connection whose real peer is gone: neither is found.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CSocketOwner {
public:
    enum class Table { Any, SockDiag, ProcNet };

    // The owner of the socket whose own end is callerAddress:callerPort and whose far end
    // is serverAddress:serverPort (addresses as inet_ntop writes them, IPv4 mapped into
    // IPv6 included). False unless exactly one such socket is held in one of the states
    // above, or when the table cannot be read.
    // Any: sock_diag, and /proc only when sock_diag cannot tell (not when it finds that
    // the caller's end is gone).
    static bool Find(const std::string& callerAddress, int callerPort, const std::string& serverAddress, int serverPort,
                     uid_t& owner, Table table = Table::Any);

    // The owner of the far end of socket, a TCP connection of this machine that this
    // process accepted: the look-up above, counted only when this end is still open
    // afterwards (while it is, the only established or closing socket on those addresses
    // and ports is its peer).
    static bool OfPeer(int socket, uid_t& owner);
    // The sock_diag look-up of OfPeer alone: Owned (owner set), NotOwned, or Unknown
    // where sock_diag cannot tell (then only the socket tables can).
    enum class Lookup { Owned, NotOwned, Unknown };
    static Lookup OfPeerBySockDiag(int socket, uid_t& owner);
    // The owners of the far ends of accepted sockets from one reading of /proc/net/tcp and
    // tcp6 (the rules above, each end still open after the reading): owners[i] is the uid
    // for sockets[i], or -1.
    static std::vector<long long> OfPeersByProcNet(const std::vector<int>& sockets);
    // Whether this process's end of a TCP connection is open: established, or half-closed
    // by the peer. False once the peer reset it (or for anything that is no TCP socket).
    static bool IsOpen(int socket);
};
