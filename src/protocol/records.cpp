/*
 * Keeps the request state of the whole process in file-level variables and hands it out as copies,
 * so callers never hold a reference into it. The counter and the command context are locked
 * separately, so no call changes both in one step. A number that matches the counter is accepted
 * and moves it on, which turns away a repeat of the same reply. Clearing the records leaves the
 * counter where it is.
 */
#include "records.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quorwin {
namespace {

// The counter and the command context are shared with the upgrade dialog and
// the rediscovery worker; each has its own lock, held only for one copy or one
// field write.
std::mutex g_sequence_mutex;
uint16_t g_requestSequence = 0;

std::mutex g_context_mutex;
CommandContext g_commandContext;

// GUI thread only.
PendingSetting g_pendingSetting;
DeviceInfo g_selectedDevice;

// The callable runs with g_context_mutex held, and std::mutex is not recursive: it must not call
// another function here that takes the context lock.
template <typename F>
void WithContext(F&& write) {
    std::lock_guard<std::mutex> lock(g_context_mutex);
    write(g_commandContext);
}

}  // namespace

uint16_t GetRequestSequence() {
    std::lock_guard<std::mutex> lock(g_sequence_mutex);
    return g_requestSequence;
}

// Comparing and advancing under one lock means that of two threads bringing the same number only
// one gets true. After 65535 the counter goes on at 0.
bool AcceptReplySequence(uint16_t seq) {
    std::lock_guard<std::mutex> lock(g_sequence_mutex);
    if (seq != g_requestSequence) return false;
    g_requestSequence = static_cast<uint16_t>(g_requestSequence + 1);
    return true;
}

void SetRequestSequenceForTesting(uint16_t value) {
    std::lock_guard<std::mutex> lock(g_sequence_mutex);
    g_requestSequence = value;
}

// The fields fit together as of the copy but may be out of date on return. Writing the whole
// snapshot back would undo changes made meanwhile, which the single-field setters avoid.
CommandContext GetCommandContext() {
    std::lock_guard<std::mutex> lock(g_context_mutex);
    return g_commandContext;
}

void SetCommandContext(const CommandContext& ctx) {
    WithContext([&](CommandContext& c) { c = ctx; });
}

void SetUpgradeActive(uint8_t v) {
    WithContext([&](CommandContext& c) { c.upgrade_active = v; });
}

void SetTriggerPending(uint8_t v) {
    WithContext([&](CommandContext& c) { c.trigger_pending = v; });
}

void SetUpgradeState(uint8_t v) {
    WithContext([&](CommandContext& c) { c.upgrade_state = v; });
}

// Test and write share one lock, so a state another thread has set since the caller last looked is
// kept: with expected 1 and a current 2, nothing changes and the result is false.
bool SetUpgradeStateIf(uint8_t expected, uint8_t v) {
    std::lock_guard<std::mutex> lock(g_context_mutex);
    if (g_commandContext.upgrade_state != expected) return false;
    g_commandContext.upgrade_state = v;
    return true;
}

void SetTriggerResult(uint8_t v) {
    WithContext([&](CommandContext& c) { c.trigger_result = v; });
}

void SetTargetIp(uint32_t ip) {
    WithContext([&](CommandContext& c) { c.target_ip = ip; });
}

uint32_t GetTargetIp() {
    std::lock_guard<std::mutex> lock(g_context_mutex);
    return g_commandContext.target_ip;
}

void SetTargetMac(const std::array<uint8_t, 6>& mac) {
    WithContext([&](CommandContext& c) { c.target_mac = mac; });
}

void SetErrorText(const char* text, int len) {
    // Starts zero-filled, so a shorter text leaves no tail of the previous one, and a null text or
    // a negative length clears the field.
    char copy[sizeof(CommandContext::error_text)] = {};
    std::size_t n = std::min<std::size_t>(len < 0 ? 0 : static_cast<std::size_t>(len), sizeof copy);
    if (text != nullptr && n > 0) std::memcpy(copy, text, n);
    WithContext([&](CommandContext& c) { std::memcpy(c.error_text, copy, sizeof copy); });
}

PendingSetting GetPendingSetting() { return g_pendingSetting; }
void SetPendingSetting(const PendingSetting& p) { g_pendingSetting = p; }
void SetConfigPending(uint8_t v) { g_pendingSetting.config_pending = v; }
void SetPasswordPending(uint8_t v) { g_pendingSetting.password_pending = v; }
void SetDhcpRefreshPending(uint8_t v) { g_pendingSetting.dhcp_refresh_pending = v; }
void SetPendingTargetMac(const std::array<uint8_t, 6>& mac) { g_pendingSetting.target_mac = mac; }

DeviceInfo GetSelectedDevice() { return g_selectedDevice; }
void SetSelectedDevice(const DeviceInfo& d) { g_selectedDevice = d; }

void ClearProtocolRecords() {
    SetCommandContext(CommandContext{});
    g_pendingSetting = PendingSetting{};
    g_selectedDevice = DeviceInfo{};
}

}  // namespace quorwin
