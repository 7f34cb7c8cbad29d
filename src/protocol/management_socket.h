// The one UDP socket of all management traffic: bound to local_port on every
// address, every datagram sent to 255.255.255.255:remote_port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorwin {

// 1 open and bound, 0 failed (told: "System resource allocate error(1000)." /
// "(1001).").
int OpenManagementSocket();
// The socket's file descriptor, -1 when closed.
int GetManagementSocket();
// 1 sent, 0 failed (told).
int SendDiscovery();
int SendManagement(const uint8_t* data, std::size_t len);
void CloseManagementSocket();

// One read of at most `cap` bytes into `buf` (zero-filled first). Returns the
// datagram length, or -1 when the read failed or nothing was waiting, or the
// datagram was longer than `cap`.
long ReceiveManagement(uint8_t* buf, std::size_t cap);

// Receive buffer asked for at open: enough for hundreds of switches answering
// one discovery in the same instant.
inline constexpr int kManagementReceiveBuffer = 4 * 1024 * 1024;

}  // namespace quorwin
