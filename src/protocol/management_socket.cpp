#include "management_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "message.h"
#include "packet_header.h"
#include "session_params.h"

namespace quorwin {
namespace {

// Shared by the GUI thread, the upgrade window and the rediscovery worker;
// each use is a single sockets call on the descriptor.
std::atomic<int> g_socket{-1};

const char kNoSwitches[] =
    "No switches found. Please check the link status of your PC's Ethernet connection.";

void ShowSocketError(const char* text) { ShowMessage(text, "Error", ICON_ERROR); }

// A whole subnet of switches answers one discovery in the same instant; the
// default receive buffer would drop most of them before the GUI thread reads.
void EnlargeReceiveBuffer(int fd) {
    int want = kManagementReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t got_len = sizeof got;
    // The kernel reports twice what it grants; less than asked means rmem_max
    // capped it, which a privileged process may override.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &got_len) == 0 && got / 2 < want) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want);
    }
}

int SendToSwitches(const uint8_t* data, std::size_t len) {
    SessionParams params;
    GetSessionParams(&params);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(params.remote_port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    int fd = g_socket.load();
    if (fd < 0) return 0;
    ssize_t sent = sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(len) ? 1 : 0;
}

}  // namespace

int OpenManagementSocket() {
    // Start-up runs once per process; a second open (tests) replaces the first.
    CloseManagementSocket();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowSocketError("System resource allocate error(1000).");
        return 0;
    }
    EnlargeReceiveBuffer(fd);

    SessionParams params;
    GetSessionParams(&params);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(params.local_port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Nothing can use an unbound socket; closing it keeps no descriptor behind.
        close(fd);
        ShowSocketError("System resource allocate error(1001).");
        return 0;
    }
    g_socket.store(fd);
    return 1;
}

int GetManagementSocket() { return g_socket.load(); }

int SendDiscovery() {
    int on = 1;
    int fd = g_socket.load();
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ShowSocketError("System resource allocate error(1002).");
        return 0;
    }
    uint8_t buf[kDatagramMax] = {};
    int len = BuildHeader(buf, CMD_DISCOVER);
    if (!SendToSwitches(buf, static_cast<std::size_t>(len))) {
        ShowSocketError(kNoSwitches);
        return 0;
    }
    return 1;
}

int SendManagement(const uint8_t* data, std::size_t len) {
    if (data == nullptr || len > kDatagramMax || !SendToSwitches(data, len)) {
        ShowSocketError(kNoSwitches);
        return 0;
    }
    return 1;
}

void CloseManagementSocket() {
    int fd = g_socket.exchange(-1);
    if (fd >= 0) close(fd);
}

long ReceiveManagement(uint8_t* buf, std::size_t cap) {
    std::memset(buf, 0, cap);
    int fd = g_socket.load();
    if (fd < 0) return -1;
    // MSG_TRUNC makes the call return the datagram's real length, so an
    // over-long datagram is refused instead of handled cut short.
    ssize_t n = recv(fd, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 || static_cast<std::size_t>(n) > cap) {
        if (n > 0) std::memset(buf, 0, cap);
        return -1;
    }
    return static_cast<long>(n);
}

}  // namespace quorwin
