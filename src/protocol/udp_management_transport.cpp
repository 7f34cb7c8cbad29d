// SPDX-License-Identifier: GPL-3.0-or-later
// The management transport over a UDP socket.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/address_rules.h"
#include "protocol/management_transport.h"

namespace quorwin {
namespace {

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

// A reader drops at most this many datagrams from outside the interface
// limit in one Receive, so a flood on another link cannot hold it there.
constexpr int kForeignDropsPerReceive = 64;

class UdpManagementTransport : public ManagementTransport {
public:
    ~UdpManagementTransport() override { Close(); }

    OpenResult Open(uint16_t local_port) override {
        Close();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return OpenResult::NoSocket;
        EnlargeReceiveBuffer(fd);
        // Each datagram read then says which interface it arrived on.
        int on = 1;
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(local_port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            const int error = errno;
            // Nothing can use an unbound socket; closing it keeps no descriptor behind.
            close(fd);
            return error == EADDRINUSE ? OpenResult::PortInUse : OpenResult::BindFailed;
        }
        fd_ = fd;
        return OpenResult::Ok;
    }

    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }
    int ReadinessFd() const override { return fd_; }

    bool EnableBroadcast() override {
        int on = 1;
        return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    }

    bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) override {
        last_interfaces_.clear();
        if (fd_ < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(remote_port);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        // Linux sends a limited broadcast out of the default route's
        // interface only: a switch cabled to a second adapter (Wi-Fi carries
        // the default route, the switch is on the USB Ethernet) would never
        // hear it. So it leaves on every interface that can broadcast, read
        // afresh each time since adapters come and go.
        std::vector<BroadcastInterface> interfaces;
        const bool read = ReadBroadcastInterfaces(&interfaces);
        names_.clear();
        for (const BroadcastInterface& i : interfaces) names_[i.index] = i.name;
        if (!limit_.empty()) {
            // Limited: only those interfaces, and never the routing table's
            // choice, which may be another.
            std::erase_if(interfaces, [this](const BroadcastInterface& i) { return !Allowed(i.index); });
            if (interfaces.empty()) return false;
        } else if (!read || interfaces.empty()) {
            return SendOnce(data, len, to, nullptr);
        }
        bool any = false;
        for (const BroadcastInterface& i : interfaces) {
            // One interface refusing (unplugged, going away) does not keep
            // the datagram off the others.
            if (!SendOnce(data, len, to, &i)) continue;
            any = true;
            last_interfaces_.push_back(i.name + " " + FormatIpAddress(i.address));
        }
        return any;
    }

    std::vector<std::string> LastSendInterfaces() const override { return last_interfaces_; }
    std::string LastReceiveInterface() const override { return last_arrival_; }

    void LimitToInterfaces(const std::vector<unsigned>& indices) override { limit_ = indices; }

    long Receive(uint8_t* buf, std::size_t cap) override {
        last_arrival_.clear();
        for (int dropped = 0; dropped <= kForeignDropsPerReceive; ++dropped) {
            unsigned arrival = 0;
            const long n = ReceiveOnce(buf, cap, &arrival);
            if (n == kNothingWaits || n == kReadFailed) return -1;
            // One from outside the limit is gone; the next may be ours.
            if (!limit_.empty() && !Allowed(arrival)) continue;
            if (n < 0) return -1;  // too long
            last_arrival_ = NameOf(arrival);
            return n;
        }
        std::memset(buf, 0, cap);
        return -1;
    }

private:
    static constexpr long kNothingWaits = -2;
    static constexpr long kReadFailed = -3;

    bool Allowed(unsigned index) const { return std::find(limit_.begin(), limit_.end(), index) != limit_.end(); }

    // The name of interface `index`: as the last broadcast read it, else
    // asked of the system (and kept); empty when unknown.
    std::string NameOf(unsigned index) {
        if (index == 0) return {};
        if (const auto known = names_.find(index); known != names_.end()) return known->second;
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(index, name) == nullptr) return {};
        return names_[index] = name;
    }

    // One datagram into `buf` (zero-filled first) with the index of the
    // interface it arrived on (0 when not told): its length; -1 when it was
    // longer than `cap`; kReadFailed, or kNothingWaits when none waits.
    long ReceiveOnce(uint8_t* buf, std::size_t cap, unsigned* arrival) {
        std::memset(buf, 0, cap);
        if (fd_ < 0) return kNothingWaits;
        iovec iov{buf, cap};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_TRUNC makes the call return the datagram's real length, so an
        // over-long datagram is refused instead of handled cut short.
        const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingWaits : kReadFailed;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *arrival = static_cast<unsigned>(info.ipi_ifindex);
        }
        if (static_cast<std::size_t>(n) > cap) {
            std::memset(buf, 0, cap);
            return -1;
        }
        return static_cast<long>(n);
    }

    // One datagram to `to`; through `via` (its index and address as
    // IP_PKTINFO), else wherever the routing table sends it.
    bool SendOnce(const uint8_t* data, std::size_t len, const sockaddr_in& to, const BroadcastInterface* via) {
        iovec iov{const_cast<uint8_t*>(data), len};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        if (via != nullptr) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(via->index);
            info.ipi_spec_dst.s_addr = htonl(via->address);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        ssize_t sent = -1;
        do {
            sent = sendmsg(fd_, &msg, 0);
        } while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(len);
    }

    int fd_ = -1;
    std::vector<std::string> last_interfaces_;
    std::vector<unsigned> limit_;  // empty: every interface
    std::map<unsigned, std::string> names_;
    std::string last_arrival_;
};

}  // namespace

std::unique_ptr<ManagementTransport> MakeUdpManagementTransport() {
    return std::make_unique<UdpManagementTransport>();
}

}  // namespace quorwin
