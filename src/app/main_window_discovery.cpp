// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery: the broadcast, the rows of the switches the table takes, the
// hint of an unanswered discovery, and the socket's readiness that feeds the
// dispatcher.
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "protocol/device_info.h"
#include "protocol/device_table.h"
#include "protocol/management_socket.h"


void COrvandelDlg::OnManagementReadable() {
    // The core drains what waits of a burst (every switch answers a discovery
    // at once) in one wake-up, each datagram dispatched on its own; its new
    // rows go into the list as one change.
    const int shown_before = m_rows->rowCount();
    m_rows->BeginBatch();
    quorwin::DispatchWaitingReplies(m_session, m_replies, m_rowsFirst);
    m_rows->EndBatch();
    if (m_rows->rowCount() != shown_before) HoldListPaint();
    TellListFull();
}

void COrvandelDlg::TellListFull() {
    // Switches past the table's size answered and are not listed: said once
    // until the list is emptied, however many more answer.
    if (m_listFullTold || m_session.Devices().Overflow() == 0) return;
    m_listFullTold = true;
    Messages().ShowMessage("The list is full: it holds " + std::to_string(quorwin::kDeviceTableSize) +
                               " switches. Switches that answered beyond these are not listed.",
                           "Warning", quorwin::ICON_WARNING);
}

void COrvandelDlg::HoldListPaint() {
    // A burst arrives over several wake-ups: the list is painted when it
    // pauses, once, not after every part of it; and at least every
    // kPaintHoldMaxMs while it goes on.
    constexpr int kPaintHoldMaxMs = 100;
    if (m_listDevices->updatesEnabled()) {
        m_listDevices->setUpdatesEnabled(false);
        m_paintHeld.start();
    }
    if (m_paintHeld.elapsed() >= kPaintHoldMaxMs) {
        ReleaseListPaint();
        return;
    }
    m_paintRelease->start();
}

void COrvandelDlg::SetBurstPauseForTesting(int ms) { m_paintRelease->setInterval(ms); }

void COrvandelDlg::ReleaseListPaint() {
    m_paintRelease->stop();
    m_listDevices->setUpdatesEnabled(true);
}

void COrvandelDlg::EmptyDevices() {
    HideNoReplyHint();
    m_rows->Clear();
    m_session.Devices().Clear();
    m_listFullTold = false;
}

void COrvandelDlg::OnDiscover() {
    EmptyDevices();
    // A failure has been reported by the socket layer; the list stays empty.
    if (!quorwin::SendDiscovery(m_session, Messages())) return;
    if (!RepliesGoToUpgradeRun()) m_noReplyTimer->start(m_noReplyDelayMs);
}

bool COrvandelDlg::RepliesGoToUpgradeRun() const {
    // While a run is under way the dispatcher hands discovery replies to the
    // run only: an empty list then says nothing about the network.
    return m_session.UpgradeRunActive();
}

QString COrvandelDlg::NoReplyHint() const { return m_noReplyHint->isHidden() ? QString() : m_noReplyHint->text(); }

void COrvandelDlg::ShowNoReplyHint() {
    if (m_rows->AllRowCount() > 0 || RepliesGoToUpgradeRun()) return;
    const std::vector<std::string> via = m_session.Transport().LastSendInterfaces();
    QString where;
    for (const std::string& i : via) {
        if (!where.isEmpty()) where += QStringLiteral(", ");
        where += QString::fromLocal8Bit(i.data(), static_cast<qsizetype>(i.size()));
    }
    if (where.isEmpty()) where = QStringLiteral("the interface of the default route");
    m_noReplyHint->setText(
        QStringLiteral("No switch has answered.\n\nThe discovery request left on: %1.\n\n"
                       "Check that the switch is powered and cabled to one of these, and that the "
                       "firewall lets UDP datagrams in to port %2, where the replies arrive.")
            .arg(where)
            .arg(m_sessionParams.local_port));
    m_noReplyHint->setGeometry(m_listDevices->viewport()->rect().adjusted(8, 8, -8, -8));
    m_noReplyHint->show();
}

void COrvandelDlg::HideNoReplyHint() {
    m_noReplyTimer->stop();
    m_noReplyHint->hide();
}

bool COrvandelDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filter && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Closes the filter and goes no further: the window stays.
        HideDeviceFilter();
        return true;
    }
    if (watched == m_listDevices->viewport() && event->type() == QEvent::Resize && !m_noReplyHint->isHidden()) {
        m_noReplyHint->setGeometry(m_listDevices->viewport()->rect().adjusted(8, 8, -8, -8));
    }
    return QDialog::eventFilter(watched, event);
}

void COrvandelDlg::ShowStoredDevice(const quorwin::DeviceInfo& d) {
    // Every matching row, not only the first.
    const std::vector<int> rows = m_rows->RowsWithKey(d.mac);
    for (int row : rows) SetDeviceRow(row, d, true);
    if (rows.empty()) {
        HideNoReplyHint();
        SetDeviceRow(m_rows->AllRowCount(), d, false);
    }
}

int COrvandelDlg::FindDeviceByMac(const uint8_t mac[6]) const { return m_session.Devices().FindDeviceByMac(mac); }
