/*
 * Repeats discovery broadcasts after an upgrade until the command context holds a final state or
 * the tries are used up. One single-shot timer drives it: waiting_for_check_ tells whether its
 * next timeout means a broadcast (Attempt) or a look at the result (Check). Every path ends in
 * End, which emits Finished.
 */
#include "rediscovery.h"

#include "app/orvandel_dlg.h"
#include "management_socket.h"
#include "records.h"
#include "upgrade_list.h"
#include "upgrade_timings.h"

namespace quorwin {

Rediscovery::Rediscovery(COrvandelDlg* main_dlg, QObject* parent) : QObject(parent), main_(main_dlg) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (waiting_for_check_) Check();
        else Attempt();
    });
}

void Rediscovery::Start() {
    attempts_ = 0;
    waiting_for_check_ = false;
    timer_.start(CurrentUpgradeTimings().rediscover_first_ms);
}

void Rediscovery::Attempt() {
    const UpgradeIo& io = CurrentUpgradeIo();
    QPointer<Rediscovery> self(this);
    const int sent = io.send_discovery ? io.send_discovery() : SendDiscovery();
    if (!self) return;  // the window closed while the failure was shown
    if (sent == 0) {
        End();
        return;
    }
    ++attempts_;
    waiting_for_check_ = true;
    timer_.start(CurrentUpgradeTimings().rediscover_interval_ms);
}

void Rediscovery::Check() {
    waiting_for_check_ = false;
    const uint8_t state = GetCommandContext().upgrade_state;
    // The tries are compared after the wait, so the last broadcast gets its full interval too:
    // with 3 tries, End comes one interval after the third. A state reported in between is noticed
    // at the next check.
    if (attempts_ >= CurrentUpgradeTimings().rediscover_tries || state == UPGRADE_STATE_SUCCESS ||
        state == UPGRADE_STATE_CORRUPTED) {
        End();
        return;
    }
    Attempt();
}

void Rediscovery::End() {
    timer_.stop();
    SetUpgradeStateIf(UPGRADE_STATE_NONE, UPGRADE_STATE_TIMEOUT);
    // What the user chose for the switch is remembered in its table entry, so
    // the next upgrade list offers it again.
    const CommandContext ctx = GetCommandContext();
    const UpgradeList& list = UpgradeListRecord();
    for (int i = 0; main_ && i < list.count; ++i) {
        const UpgradeEntry& e = list.entries[static_cast<std::size_t>(i)];
        // The entry is found by the target's address, but the device table is written by its MAC.
        if (e.ip_address != ctx.target_ip) continue;
        DeviceInfo remembered;
        CopyRememberedTo(e, &remembered);
        if (!main_->Devices().SetPathAndPassword(ctx.target_mac.data(), remembered)) break;
    }
    emit Finished(GetCommandContext().upgrade_state);
}

}  // namespace quorwin
