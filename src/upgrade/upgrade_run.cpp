// The run of the upgrade window: one switch after the other in display order,
// each triggered, written by TFTP and watched coming back.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "address_rules.h"
#include "app/orvandel_dlg.h"
#include "byte_order.h"
#include "device_info.h"
#include "management_socket.h"
#include "message.h"
#include "packet_header.h"
#include "platform/message_box.h"
#include "rediscovery.h"
#include "session_params.h"
#include "upgrade_dlg.h"
#include "upgrade_list.h"
#include "upgrade_timings.h"

using namespace quorwin;

namespace {

constexpr uint16_t kTriggerProtocolVersion = 2;
constexpr uint16_t kTriggerInterfaceVersion = 3;

// The datagram is the header and one password TLV, whose length field counts its own 4 bytes of
// type and length: a password of 8 bytes gives 12.
std::vector<uint8_t> BuildTriggerDatagram(const UpgradeEntry& e) {
    PacketHeader h;
    h.protocol_version = kTriggerProtocolVersion;
    h.reply_flag = 0;
    h.mac = e.mac;
    h.interface_version = kTriggerInterfaceVersion;
    h.command = CMD_UPGRADE_TRIGGER;
    h.result_code = RESULT_OK;
    SessionParams session;
    GetSessionParams(&session);
    h.product_id = session.product_id;
    h.sequence = GetRequestSequence();  // a trigger does not advance the counter

    // A negative length becomes 0 and one above kShortTextMax is cut to it. With 0 the TLV still
    // goes out, with a length of 4.
    const std::size_t pw_len = static_cast<std::size_t>(std::clamp(e.password_len, 0, kShortTextMax));
    std::vector<uint8_t> d(kHeaderSize + 4 + pw_len, 0);
    EncodeHeader(h, d.data());
    PutBe16(d.data() + kHeaderSize, TLV_PASSWORD);
    PutBe16(d.data() + kHeaderSize + 2, static_cast<uint16_t>(pw_len + 4));
    std::copy(e.password, e.password + pw_len, d.begin() + kHeaderSize + 4);
    return d;
}

QString CountsText(const char* prefix, int64_t done, int64_t total) {
    return QString::asprintf("%s%lld/%lld bytes", prefix, static_cast<long long>(done),
                             static_cast<long long>(total));
}

}  // namespace

// Idle, Halted and Stopped all count as not running, so StartUpgradeRun may begin again from any
// of them.
bool CMUpGradedDlg::RunActive() const {
    return m_state == RunState::Triggering || m_state == RunState::Transferring ||
           m_state == RunState::PostTransferWait || m_state == RunState::Rediscovering;
}

QTreeWidgetItem* CMUpGradedDlg::CurrentItem() const { return m_listUpgrade->topLevelItem(m_nCurrentRow); }

void CMUpGradedDlg::SetStatus(const QString& text) {
    QTreeWidgetItem* row = CurrentItem();
    // The same text again is common (one per block) and costs a repaint.
    if (row && row->text(COL_STATUS) != text) row->setText(COL_STATUS, text);
}

// Drops the delayed text as well, or the progress timer would later write an older text over this
// one.
void CMUpGradedDlg::SetProgressNow(const QString& text) {
    m_progressTimer.stop();
    m_pendingProgress.clear();
    m_editProgress->setText(text);
}

// Also called directly when a transfer ends. If the timer kept running it would fire with the
// pending text already cleared and blank the line.
void CMUpGradedDlg::FlushProgress() {
    m_progressTimer.stop();
    m_editProgress->setText(m_pendingProgress);
    m_pendingProgress.clear();
}

void CMUpGradedDlg::SetButtonsEnabled(bool enabled) {
    for (QPushButton* b : {m_btnStart, m_btnBrowse, m_btnApply, m_btnClose}) b->setEnabled(enabled);
}

int CMUpGradedDlg::SendManagementDatagram(const uint8_t* data, std::size_t len) {
    const UpgradeIo& io = CurrentUpgradeIo();
    return io.send_management ? io.send_management(data, len) : SendManagement(data, len);
}

// Starts only the first row; from there the timers, the switch's answers and AdvanceToNextSwitch
// carry the run on.
void CMUpGradedDlg::StartUpgradeRun() {
    if (RunActive() || m_closed) return;
    m_tftp.Reset();
    SetUpgradeActive(1);
    m_nCurrentRow = 0;
    SetRowIcon(0, ICON_ACTIVE);
    SetButtonsEnabled(false);
    TriggerCurrentSwitch();
}

// True means the trigger is out and its answer awaited. On false the run may have ended or already
// be at a later row, because a refused row advances from in here.
bool CMUpGradedDlg::TriggerCurrentSwitch() {
    m_state = RunState::Triggering;
    SetStatus(QStringLiteral("Trigger device..."));
    QTreeWidgetItem* row = CurrentItem();
    const UpgradeList& list = UpgradeListRecord();
    // The row is matched by its address: k is an index into the upgrade list and need not equal
    // the row number.
    const int k = row ? list.FindUpgradeEntryByIp(row->text(COL_IP).toStdString()) : -1;
    if (k < 0) {
        m_state = RunState::Halted;
        ShowMessage("The device is not found in upgrade-list.", "Error", ICON_ERROR,
                    platform::MessageOwner(this));
        return false;
    }
    const UpgradeEntry e = list.entries[static_cast<std::size_t>(k)];

    const char* refusal = nullptr;
    // The subnet check is given this window as message owner, and the window may be gone or the
    // run ended when it returns. Both are tested before any member is used further.
    QPointer<CMUpGradedDlg> self(this);
    // The first reason that applies is the one shown. Only newer versions are refused: protocol
    // version 2 passes, 3 does not.
    if (NotOnLocalSubnet(e.ip_address, platform::MessageOwner(this)) == 1) refusal = "Subnet is diverse.";
    else if (row->text(COL_PATH).isEmpty()) refusal = "Firmware file is not assigned.";
    else if (e.protocol_version > 2) refusal = "Protocol version error!";
    else if (e.interface_version > 3) refusal = "Interface version error!";
    if (!self || m_state != RunState::Triggering) return false;
    if (refusal) {
        SetStatus(QString::fromLatin1(refusal));
        SetRowIcon(m_nCurrentRow, ICON_FAILED);
        AdvanceToNextSwitch();
        return false;
    }

    // Built once per switch and kept, so each resend repeats the same bytes with the same sequence
    // number.
    m_trigger = BuildTriggerDatagram(e);
    SetTriggerPending(1);
    SetTargetMac(e.mac);
    // Has to be set before the transfer starts, since OnTftpDatagram drops whatever does not come
    // from this address.
    SetTargetIp(HostOrderAddress(row->text(COL_IP).toStdString()));
    m_triggerResends = 0;
    SetProgressNow(QString());

    const int sent = SendManagementDatagram(m_trigger.data(), m_trigger.size());
    if (!self || m_state != RunState::Triggering) return false;
    if (sent == 0) {
        // The same end as a failed resend: the rest cannot be reached either.
        StopUpgradeRun(true);
        return false;
    }
    // OnTriggerTimer does not start the timer again, so the resends rely on it repeating.
    m_triggerTimer.start(CurrentUpgradeTimings().resend_ms);
    return true;
}

void CMUpGradedDlg::OnTriggerTimer() {
    if (m_state != RunState::Triggering) {
        m_triggerTimer.stop();
        return;
    }
    SetTriggerPending(1);
    QPointer<CMUpGradedDlg> self(this);
    const int sent = SendManagementDatagram(m_trigger.data(), m_trigger.size());
    if (!self || m_state != RunState::Triggering) return;
    if (sent == 0) {
        StopUpgradeRun(true);
        return;
    }
    // The count is tested after the send, so the resend that passes the limit still goes out, but
    // its answer is not waited for. With a limit of 3 and 1500 ms, the row fails at the fourth
    // resend, 6 seconds after the first trigger.
    if (++m_triggerResends > kTftpMaxResends) {
        SetStatus(QStringLiteral("Trigger failure.Device didn't exist!"));
        // Taken before AdvanceToNextSwitch, which resets the transfer the text comes from.
        SetProgressNow(QString::fromStdString(m_tftp.FailureProgressText()));
        m_triggerResends = 0;
        SetRowIcon(m_nCurrentRow, ICON_FAILED);
        AdvanceToNextSwitch();
    }
}

// An answer that comes twice or late finds another state and is ignored, so the write request is
// not sent a second time. The timer stops first, so no trigger is resent during the transfer.
void CMUpGradedDlg::OnTriggerAccepted() {
    if (m_state != RunState::Triggering) return;
    m_triggerTimer.stop();
    SetTriggerPending(0);
    SendWriteRequest();
}

void CMUpGradedDlg::OnTriggerRefused(const CommandContext& copy) {
    if (m_state != RunState::Triggering) return;
    m_triggerTimer.stop();
    QString text;
    if (copy.trigger_result == RESULT_SWITCH_TEXT) {
        // The search ends at the array's size, so a text that fills it without a closing zero is
        // not read past its end.
        const char* end = std::find(copy.error_text, copy.error_text + sizeof copy.error_text, '\0');
        text = QString::fromLatin1(copy.error_text, static_cast<int>(end - copy.error_text));
    } else {
        text = QString::fromStdString(ResultCodeText(copy.trigger_result).text);
    }
    SetStatus(text);
    // Cleared so that this refusal is not still there when the next switch is triggered.
    SetTriggerResult(0);
    SetRowIcon(m_nCurrentRow, ICON_FAILED);
    AdvanceToNextSwitch();
}

void CMUpGradedDlg::OnPostTransferWaitOver() {
    if (m_state != RunState::PostTransferWait) return;
    m_state = RunState::Rediscovering;
    // An earlier search must not report into this one; deleting null does nothing.
    delete m_rediscovery;
    m_rediscovery = new Rediscovery(m_mainDlg, this);
    connect(m_rediscovery, &Rediscovery::Finished, this, &CMUpGradedDlg::OnRediscovered);
    m_rediscovery->Start();
}

void CMUpGradedDlg::OnRediscovered(int upgrade_state) {
    if (m_state != RunState::Rediscovering) return;
    // This slot runs inside the object's own Finished signal, so it must outlive the call. The
    // pointer is cleared at once because StopRunTimers, reached through AdvanceToNextSwitch, would
    // delete it on the spot.
    if (m_rediscovery) m_rediscovery->deleteLater();
    m_rediscovery = nullptr;
    m_tftpTimer.stop();
    const char* text = "";
    switch (upgrade_state) {
    case UPGRADE_STATE_SUCCESS: text = "Upgrade successful"; break;
    case UPGRADE_STATE_TIMEOUT: text = "Timeout"; break;
    case UPGRADE_STATE_CORRUPTED: text = "Image corrupted"; break;
    default: break;
    }
    SetStatus(QString::fromLatin1(text));
    SetTargetMac({});
    SetTargetIp(0);
    SetUpgradeState(UPGRADE_STATE_NONE);
    SetRowIcon(m_nCurrentRow, ICON_DONE);
    // The byte counts are read here because moving on to the next switch resets them.
    SetProgressNow(CountsText("Complete..", m_tftp.BytesRead(), m_tftp.ImageSize()));
    AdvanceToNextSwitch();
}

// The progress timer is left alone, so a text still pending can appear after the others stop.
void CMUpGradedDlg::StopRunTimers() {
    m_triggerTimer.stop();
    m_tftpTimer.stop();
    m_waitTimer.stop();
    delete m_rediscovery;
    m_rediscovery = nullptr;
}

// Returns true when there was a next row, even if that row was then refused. Refused rows nest:
// each calls this again from TriggerCurrentSwitch, and only the innermost call reaches the end, so
// the closing message appears once.
bool CMUpGradedDlg::AdvanceToNextSwitch() {
    StopRunTimers();
    ++m_nCurrentRow;
    if (m_nCurrentRow >= m_listUpgrade->topLevelItemCount()) {
        m_nCurrentRow = 0;
        StopUpgradeRun(false);
        SetButtonsEnabled(true);
        // Comes last, when the state is Idle and the buttons are back, and no member is touched
        // after it, as the window may be closed while the message is open.
        ShowMessage("Firmware upgrade finish.", "Information", ICON_INFORMATION, platform::MessageOwner(this));
        return false;
    }
    SetRowIcon(m_nCurrentRow, ICON_ACTIVE);
    m_tftp.Reset();
    TriggerCurrentSwitch();
    return true;
}

void CMUpGradedDlg::StopUpgradeRun(bool mark_rest) {
    StopRunTimers();
    if (mark_rest) {
        // Rows before the current one keep their result: if sending fails at row 2 of 5, counted
        // from 0, rows 2, 3 and 4 are marked. This must come before m_nCurrentRow is set back to
        // 0.
        for (int r = m_nCurrentRow; r < m_listUpgrade->topLevelItemCount(); ++r) {
            m_listUpgrade->topLevelItem(r)->setText(COL_STATUS, QStringLiteral("Network connecting error!"));
            SetRowIcon(r, ICON_FAILED);
        }
    }
    SetCommandContext(CommandContext{});
    m_tftp.Reset();
    m_nCurrentRow = 0;
    m_state = mark_rest ? RunState::Stopped : RunState::Idle;
}
