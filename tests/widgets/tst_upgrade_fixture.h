// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the upgrade's widget tests: a main window on a fake session
// filled with switches, the upgrade window it opens with the TFTP network
// stood in for and short timings, and how to read the window's rows.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "protocol/device_info.h"
#include "protocol/upgrade_list.h"
#include "protocol/upgrade_run.h"
#include "support/main_dialog.h"
#include "upgrade/upgrade_dlg.h"
#include "upgrade/upgrade_icons.h"

namespace upgrade_test {

struct Switch {
    uint8_t last_mac_byte;
    const char* ip;
    const char* product;
    const char* password = "";
    const char* path = "";
    uint16_t protocol_version = 2;
    uint16_t interface_version = 2;
    const char* firmware = "";  // the version it reports
};

inline std::array<uint8_t, 6> MacOf(uint8_t last_byte) { return {0x00, 0x11, 0x22, 0x33, 0x44, last_byte}; }

inline quorwin::DeviceInfo MakeDevice(const Switch& s) {
    quorwin::DeviceInfo d;
    d.mac = MacOf(s.last_mac_byte);
    d.ip_address = quorwin::HostOrderAddress(s.ip);
    d.subnet_mask = 0xFF000000;
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, s.product);
    quorwin::SetText(d.password, &d.password_len, quorwin::kShortTextMax, s.password);
    quorwin::SetText(d.firmware_path, &d.firmware_path_len, quorwin::kFirmwarePathMax, s.path);
    quorwin::SetText(d.firmware_version, &d.firmware_version_len, quorwin::kShortTextMax, s.firmware);
    d.protocol_version = s.protocol_version;
    d.interface_version = s.interface_version;
    d.reply_flag = 1;
    d.product_id = testsupport::kTestProductId;
    return d;
}

inline quorwin::UpgradeTimings ShortTimings() {
    quorwin::UpgradeTimings t;
    t.resend_ms = 15;
    t.post_transfer_wait_ms = 20;
    t.rediscover_first_ms = 20;
    t.rediscover_interval_ms = 10;
    t.rediscover_tries = 5;
    return t;
}

// Short timings and no TFTP socket: what the window sends over TFTP is taken
// and dropped.
inline UpgradeWindowOptions QuietOptions() {
    UpgradeWindowOptions o;
    o.timings = ShortTimings();
    o.send_tftp = [](const uint8_t*, std::size_t, uint32_t) { return true; };
    return o;
}

// Selects the main list's rows whose IP text is one of `ips`.
inline void SelectByIp(COrvandelDlg& main, const std::vector<std::string>& ips) {
    QTreeView* list = main.DeviceList();
    list->clearSelection();
    for (int r = 0; r < testsupport::RowCount(list); ++r) {
        for (const std::string& ip : ips) {
            if (testsupport::RowText(list, r, COL_IP) == QString::fromStdString(ip)) testsupport::SelectRow(list, r);
        }
    }
}

// Which of the three pictures a row shows (CMUpGradedDlg::ICON_...), -1 for
// none, -2 for another one.
inline int RowImage(const QTreeWidget* list, int row) {
    const QIcon icon = list->topLevelItem(row)->icon(CMUpGradedDlg::COL_PROGRESS);
    if (icon.isNull()) return -1;
    const QImage shown = icon.pixmap(16, 16).toImage();
    for (int i : {CMUpGradedDlg::ICON_ACTIVE, CMUpGradedDlg::ICON_DONE, CMUpGradedDlg::ICON_FAILED}) {
        if (quorwin::UpgradeStateIcon(i).pixmap(16, 16).toImage() == shown) return i;
    }
    return -2;
}

// The main window (testsupport::MainDialogFixture: fake transport, messages
// recorded) holding `switches`, and the upgrade window it opened. The upgrade
// window is deleted first: its run works on the fixture's session.
struct UpgradeFixture {
    explicit UpgradeFixture(const std::vector<Switch>& switches) {
        for (const Switch& s : switches) f.dlg->StoreDevice(MakeDevice(s));
    }
    ~UpgradeFixture() { delete window.data(); }
    UpgradeFixture(const UpgradeFixture&) = delete;
    UpgradeFixture& operator=(const UpgradeFixture&) = delete;

    COrvandelDlg& Main() { return *f.dlg; }

    // Selects the rows of `ips` and clicks "Firmware Upgrade" with `options`
    // in place; the window it opened (or raised), or null.
    CMUpGradedDlg* Open(const std::vector<std::string>& ips, UpgradeWindowOptions options = QuietOptions()) {
        SelectByIp(Main(), ips);
        Main().SetUpgradeOptionsForTesting(std::move(options));
        Main().OnFirmwareUpgrade();
        window = Main().UpgradeWindow();
        return window.data();
    }

    testsupport::MainDialogFixture f;
    QPointer<CMUpGradedDlg> window;
};

}  // namespace upgrade_test
