// Shared by the upgrade's widget tests: a main window filled with switches
// without any socket, the upgrade's network stood in for, short timings.
#pragma once

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "protocol/device_info.h"
#include "platform/message_box.h"
#include "support/main_dialog.h"
#include "upgrade/upgrade_dlg.h"
#include "upgrade/upgrade_icons.h"
#include "upgrade/upgrade_list.h"
#include "upgrade/upgrade_timings.h"

namespace upgrade_test {

struct Switch {
    uint8_t last_mac_byte;
    const char* ip;
    const char* product;
    const char* password = "";
    const char* path = "";
    uint16_t protocol_version = 2;
    uint16_t interface_version = 2;
};

inline quorwin::DeviceInfo MakeDevice(const Switch& s) {
    quorwin::DeviceInfo d;
    d.mac = {0x00, 0x11, 0x22, 0x33, 0x44, s.last_mac_byte};
    d.ip_address = quorwin::HostOrderAddress(s.ip);
    d.subnet_mask = 0xFF000000;
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, s.product);
    quorwin::SetText(d.password, &d.password_len, quorwin::kShortTextMax, s.password);
    quorwin::SetText(d.firmware_path, &d.firmware_path_len, quorwin::kFirmwarePathMax, s.path);
    d.protocol_version = s.protocol_version;
    d.interface_version = s.interface_version;
    d.reply_flag = 1;
    return d;
}

inline std::unique_ptr<COrvandelDlg> MakeMain(const std::vector<Switch>& switches) {
    auto main = std::make_unique<COrvandelDlg>();
    quorwin::SetSessionParamsForTesting(testsupport::TestSession());
    main->InitForTesting(testsupport::TestSession());
    for (const Switch& s : switches) main->StoreDevice(MakeDevice(s));
    return main;
}

// Selects the main list's rows whose IP text is one of `ips`.
inline void SelectByIp(COrvandelDlg* main, const std::vector<std::string>& ips) {
    QTreeWidget* list = main->DeviceList();
    list->clearSelection();
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        for (const std::string& ip : ips) {
            if (list->topLevelItem(r)->text(1) == QString::fromStdString(ip)) list->topLevelItem(r)->setSelected(true);
        }
    }
}

// Which of the three pictures a row shows: 0..2, or -1 for none.
inline int RowImage(const QTreeWidget* list, int row) {
    const QIcon icon = list->topLevelItem(row)->icon(0);
    if (icon.isNull()) return -1;
    const QImage shown = icon.pixmap(16, 16).toImage();
    for (int i = 0; i < 3; ++i) {
        if (quorwin::UpgradeStateIcon(i).pixmap(16, 16).toImage() == shown) return i;
    }
    return -2;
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

}  // namespace upgrade_test
