// The upgrade window's side of the TFTP write: the socket, the timer and the
// texts that the transfer asks for. Kept cheap per block: a status text only
// when it changes, the progress text at most every 50 ms.
#include <QFile>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTreeWidget>

#include "packet_header.h"
#include "records.h"
#include "upgrade_dlg.h"
#include "upgrade_list.h"
#include "upgrade_timings.h"

using namespace quorwin;

void CMUpGradedDlg::SendWriteRequest() {
    QTreeWidgetItem* row = CurrentItem();
    if (!row) return;
    m_state = RunState::Transferring;
    m_imagePath = QFile::encodeName(row->text(COL_PATH)).toStdString();
    const uint32_t dest = HostOrderAddress(row->text(COL_IP).toStdString());
    QPointer<CMUpGradedDlg> self(this);
    const TftpOutcome outcome = m_tftp.Start(m_imagePath, dest);
    if (self) HandleTransferOutcome(outcome);
}

void CMUpGradedDlg::HandleTransferOutcome(TftpOutcome outcome) {
    if (m_state != RunState::Transferring) return;
    switch (outcome) {
    case TftpOutcome::Continue:
        break;
    case TftpOutcome::Finished:
        m_triggerTimer.stop();
        m_tftpTimer.stop();
        if (!m_pendingProgress.isEmpty()) FlushProgress();
        m_state = RunState::PostTransferWait;
        m_waitTimer.start(CurrentUpgradeTimings().post_transfer_wait_ms);
        break;
    case TftpOutcome::Failed:
        if (!m_pendingProgress.isEmpty()) FlushProgress();
        SetRowIcon(m_nCurrentRow, ICON_FAILED);
        AdvanceToNextSwitch();
        break;
    case TftpOutcome::SendFailed:
        StopUpgradeRun(true);
        break;
    }
}

void CMUpGradedDlg::OnTftpReadable() {
    // One datagram per wake-up: in lock-step only one answer is ever due, and
    // a second read would almost always come back empty, one system call per
    // block for nothing. The notifier fires again while more are waiting.
    if (m_closed) return;
    uint8_t buf[kDatagramMax];
    uint32_t source = 0;
    const long n = m_tftpSocket.Receive(buf, sizeof buf, &source);
    if (n >= 0) OnTftpDatagram(buf, static_cast<std::size_t>(n), source);
}

void CMUpGradedDlg::OnTftpDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip) {
    if (m_state != RunState::Transferring) return;
    // The awaited address is the run's target, set before the trigger left.
    if (source_ip != GetTargetIp()) return;
    QPointer<CMUpGradedDlg> self(this);
    const TftpOutcome outcome = m_tftp.OnDatagram(data, len, source_ip);
    if (self) HandleTransferOutcome(outcome);
}

void CMUpGradedDlg::OnTftpTimer() {
    if (m_state != RunState::Transferring) {
        m_tftpTimer.stop();
        return;
    }
    QPointer<CMUpGradedDlg> self(this);
    const TftpOutcome outcome = m_tftp.OnResendTimer();
    if (self) HandleTransferOutcome(outcome);
}

bool CMUpGradedDlg::SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) {
    const UpgradeIo& io = CurrentUpgradeIo();
    if (io.send_tftp) return io.send_tftp(data, len, ip);
    return m_tftpSocket.Send(data, len, ip);
}

bool CMUpGradedDlg::ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) {
    return ReadImageFileBlock(m_imagePath, index, out, count, image_size);
}

void CMUpGradedDlg::StartResendTimer() { m_tftpTimer.start(CurrentUpgradeTimings().resend_ms); }

void CMUpGradedDlg::StopResendTimer() { m_tftpTimer.stop(); }

void CMUpGradedDlg::ShowStatus(const std::string& text) { SetStatus(QString::fromLatin1(text.data(), static_cast<int>(text.size()))); }

void CMUpGradedDlg::ShowProgress(const std::string& text) {
    m_pendingProgress = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
    if (!m_progressTimer.isActive()) m_progressTimer.start();
}
