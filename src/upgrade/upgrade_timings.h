// The upgrade's timings and the points where tests stand in for the network.
// The shipped program never calls the setters: it keeps the values below.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorwin {

struct UpgradeTimings {
    int resend_ms = 1500;               // trigger, write request and data resends
    int post_transfer_wait_ms = 5000;   // after the final acknowledgement
    int rediscover_first_ms = 5000;     // before the first discovery broadcast
    int rediscover_interval_ms = 1000;  // between broadcasts
    int rediscover_tries = 110;
};

const UpgradeTimings& CurrentUpgradeTimings();
void SetUpgradeTimingsForTesting(const UpgradeTimings& timings);

// Each set member replaces the real call; an unset one keeps it.
struct UpgradeIo {
    std::function<int(const uint8_t*, std::size_t)> send_management;  // 1 sent, 0 failed
    std::function<int()> send_discovery;
    // When set, no TFTP socket is opened: datagrams go here and tests feed the
    // answers to CMUpGradedDlg::OnTftpDatagram.
    std::function<bool(const uint8_t*, std::size_t, uint32_t)> send_tftp;
    // Stands in for the open-file dialog of "Browse"; an empty text is a cancel.
    std::function<QString()> choose_image;
};

const UpgradeIo& CurrentUpgradeIo();
void SetUpgradeIoForTesting(const UpgradeIo& io);

}  // namespace quorwin
