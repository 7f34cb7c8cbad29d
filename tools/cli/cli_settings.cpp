// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_settings.h"

#include <cstdio>
#include <functional>

#include "cli_discover.h"
#include "cli_output.h"
#include "cli_password.h"
#include "cli_replies.h"
#include "cli_target.h"
#include "cli_text.h"
#include "protocol/address_rules.h"
#include "protocol/session.h"
#include "operations/json_text.h"
#include "operations/setting_rules.h"
#include "protocol/settings_requests.h"

namespace quorwin::cli {
namespace {

// One settings command against one switch: the session, its loop and where
// the switch's answer arrives.
struct SettingsContext {
    // A null transport selects the UDP one; a given one is moved into the session.
    explicit SettingsContext(std::unique_ptr<ManagementTransport> transport)
        : session(transport ? std::move(transport) : MakeUdpManagementTransport()) {}

    HostLock lock;  // outlives the session's socket
    Session session;
    EventLoop loop;
    // The answer is read from the session as a value; what the window would
    // show of this and other replies is not printed.
    SilentMessageSink quiet;
    // Holds references to session and quiet, so it must be declared after both; the loop's
    // callback refers to it in turn, so a context must stay where it was built.
    CliReplies replies{session, quiet, quiet};
    Target target;
    DeviceInfo opened;  // the switch as discovered, as a dialog opens on it
};

// The window's checks on the selected switch before any dialog opens.
int CheckSelectable(const SettingsContext& c) {
    // Null means the switch may be set; otherwise the text is the reason shown, and loader_mode
    // picks the hint that goes with it.
    const char* refusal = SettingRefusal(c.opened);
    if (refusal == nullptr) return kExitOk;
    return Report(Failure{ErrorKind::Refused, kExitRefused, refusal,
                          c.opened.loader_mode == 1 ? "upgrade its firmware with 'quorwin-cli upgrade' first"
                                                    : "this switch cannot be set by this program",
                          c.target.text, 0});
}

// Parses the target, opens the session, discovers and selects the switch.
int Select(SettingsContext* c, const Options& options) {
    if (options.targets.size() != 1) {
        return Report(kExitUsage, "'" + options.command + "' takes one switch",
                      "name it by MAC or IP address (see quorwin-cli " + options.command + " --help)");
    }
    if (!ParseTarget(options.targets.front(), &c->target)) {
        return Report(kExitUsage, "'" + options.targets.front() + "' is neither a MAC nor an IPv4 address",
                      "write it as 00:11:22:33:44:55, 00-11-22-33-44-55, 001122334455 or 10.77.0.11");
    }
    // The `if (const int rc = ...)` form goes on at 0, so these steps rely on kExitOk being 0.
    if (const int rc = OpenSession(c->session, options, c->lock)) return rc;
    // Must precede DiscoverTargets: replies reach the session's table through this watch, and
    // SendAndReport later waits on the same one.
    PumpManagement(c->loop, c->session, c->replies, c->quiet);
    std::vector<int> entries;
    if (const int rc = DiscoverTargets(c->session, c->loop, options, {c->target}, false, &entries)) return rc;
    // A copy of the table entry, so later replies that update the table leave it unchanged; the
    // commands build their requests from it and CmdSet compares against it.
    c->opened = c->session.Devices().Get(entries.front());
    c->session.SetSelectedDevice(c->opened);
    return CheckSelectable(*c);
}

std::string PasswordPrompt(const SettingsContext& c, const char* which) {
    return std::string(which) + " of " + FormatMacAddress(c.opened.mac) + " (" + FormatIpAddress(c.opened.ip_address) +
           "): ";
}

std::string AnswerHint(uint8_t code) {
    switch (code) {
    case RESULT_PASSWORD: return "check the password and try again";
    case RESULT_PARAMETERS: return "the switch did not take these values";
    case RESULT_INVALID_IP: return "the switch did not take this IP address";
    case RESULT_DHCP_FAILURE: return "check the DHCP server of this network, then try again";
    case RESULT_COMMAND:
    case RESULT_INTERFACE_VERSION:
    case RESULT_PROTOCOL_VERSION: return "this switch does not take this request";
    default: return "the switch refused the request";
    }
}

// Sends through `send` and reports the switch's answer, as the session took
// it for the request: on stdout when it took the request (then, when
// `show_switch`, the switch as it now reports itself), on stderr when not.
// What other switches' replies brought, before or meanwhile, is not its answer.
int SendAndReport(SettingsContext* c, const Options& options, const std::function<int(MessageSink&)>& send,
                  bool show_switch) {
    CollectingSink send_errors;
    // A zero from `send` means the request did not go out, and the first message collected, if
    // there is one, is given as the reason.
    if (!send(send_errors)) {
        const std::string text =
            send_errors.messages.empty() ? "the request was not sent" : send_errors.messages.front().text;
        return Report(kExitLocal, text, "check the network connection of this computer");
    }
    const Session& session = c->session;
    // The watch set up in Select delivers the reply while the loop runs, and the session decides
    // whether it answers this request; that ends the wait before reply_timeout_ms.
    const EventLoop::Result r = c->loop.RunFor([&session] { return session.SettingRequestAnswer().has_value(); },
                                               options.reply_timeout_ms);
    // Unlike in a discovery, running out of time is an error here, reported as NoAnswer.
    if (r == EventLoop::Result::Deadline) {
        return Report(Failure{ErrorKind::NoAnswer, kExitNoAnswer,
                              "no answer within " + std::to_string(options.reply_timeout_ms) + " ms",
                              "check that the switch is reachable, or wait longer with --reply-timeout MS",
                              c->target.text, 0});
    }
    if (r != EventLoop::Result::Done) return LoopFailure(r);

    const SettingAnswer answer = *session.SettingRequestAnswer();
    if (!answer.Accepted()) {
        return Report(Failure{ErrorKind::Refused, kExitRefused, answer.text, AnswerHint(answer.code), c->target.text, 0});
    }
    // Found by MAC because an accepted request can have changed the IP address the target was
    // named by.
    const int i = c->session.Devices().FindDeviceByMac(c->opened.mac);
    const DeviceInfo now = c->session.Devices().Get(i);
    // JSON carries the switch whatever show_switch says; the flag governs the plain listing alone.
    if (options.format == Format::Json) {
        Json j;
        j["target"] = Latin1Json(c->target.text);
        j["answer"] = Latin1Json(answer.text);
        j["switch"] = DeviceJson(now);
        std::printf("%s\n", JsonLine(j).c_str());
    } else {
        std::printf("%s\n", ShownText(answer.text).c_str());
        if (show_switch) PrintDevices(stdout, {now}, Format::Plain);
    }
    std::fflush(stdout);
    return kExitOk;
}

// A text option judged before any switch is asked.
int CheckTextOption(const std::optional<std::u32string>& text, SettingText field, const char* option) {
    std::string bytes;
    if (!text) return kExitOk;
    if (const InputVerdict refusal = CheckSettingText(field, *text, &bytes)) return RefuseInput(*refusal, option);
    return kExitOk;
}

// Leaves `value` empty when the option is absent, which lets CmdSet tell "not given" from a given
// address and keep what the switch reported.
int AddressOption(const std::optional<std::string>& given, const char* option, std::optional<uint32_t>* value) {
    if (!given) return kExitOk;
    uint32_t a = 0;
    if (!ParseIpv4Text(*given, &a)) {
        return Report(kExitUsage, std::string(option) + " '" + *given + "' is not an IPv4 address",
                      "write it as four numbers with dots, e.g. 10.77.0.31");
    }
    *value = a;
    return kExitOk;
}

}  // namespace

// Runs in three stages: options that need no switch, then Select and the checks that need its
// reported state, then the password and the request. A bad option thus costs no network traffic,
// and the password is not asked for when the switch is refused.
int CmdSet(const Options& options, std::unique_ptr<ManagementTransport> transport) {
    // What can be judged without a switch is judged first, in the dialog's order.
    if (!options.ip && !options.mask && !options.gateway && !options.name && !options.location && !options.dhcp) {
        return Report(kExitUsage, "nothing to set",
                      "give at least one of --ip, --mask, --gateway, --name, --location, --dhcp");
    }
    ConfigurationInput input;
    if (options.name) input.system_name = TypedCharacters(*options.name);
    if (options.location) input.location = TypedCharacters(*options.location);
    if (const int rc = CheckTextOption(input.system_name, SettingText::SystemName, "--name")) return rc;
    if (const int rc = CheckTextOption(input.location, SettingText::Location, "--location")) return rc;
    // Empty when --dhcp is absent, a third state that must not be taken for off.
    std::optional<bool> dhcp_on;
    if (options.dhcp) {
        if (*options.dhcp == "on")
            dhcp_on = true;
        else if (*options.dhcp == "off")
            dhcp_on = false;
        else
            return Report(kExitUsage, "--dhcp '" + *options.dhcp + "' is neither on nor off",
                          "write --dhcp on or --dhcp off");
    }
    std::optional<uint32_t> ip, mask, gateway;
    if (const int rc = AddressOption(options.ip, "--ip", &ip)) return rc;
    if (const int rc = AddressOption(options.mask, "--mask", &mask)) return rc;
    if (const int rc = AddressOption(options.gateway, "--gateway", &gateway)) return rc;
    const bool addresses = ip || mask || gateway;
    if (addresses && dhcp_on == true) {
        return Report(kExitUsage, "--ip, --mask and --gateway cannot go with --dhcp on",
                      "a switch with DHCP on takes its addresses from the DHCP server");
    }

    SettingsContext c(std::move(transport));
    if (const int rc = Select(&c, options)) return rc;
    // With no --dhcp, the switch's present state stands: if it reported DHCP on, --ip is refused
    // below, while --dhcp off given along with --ip lets it through.
    input.dhcp = dhcp_on.value_or(c.opened.dhcp_enabled != 0);
    if (addresses && input.dhcp) {
        return Report(kExitUsage, c.target.text + " has DHCP on: its addresses come from the DHCP server",
                      "add --dhcp off to set --ip, --mask or --gateway");
    }

    const Secret password = CurrentPassword(options.password_file, PasswordPrompt(c, "Password"));
    if (password.status != SecretStatus::Ok) return ReportSecretProblem(password, "password", kPasswordSources);
    input.password = TypedCharacters(password.typed);
    // What is not given stays as the switch reported it.
    input.ip = ip.value_or(c.opened.ip_address);
    input.mask = mask.value_or(c.opened.subnet_mask);
    input.gateway = gateway.value_or(c.opened.gateway);
    // Starts as a copy of the discovered switch and is handed to CheckConfiguration to fill from
    // the input, while c.opened keeps the old values.
    DeviceInfo record = c.opened;
    if (const InputVerdict refusal = CheckConfiguration(input, &record)) return RefuseInput(*refusal, "the password");

    // Compares the wanted DHCP state with the discovered one, so the request can say whether DHCP
    // is being changed or left alone.
    const uint16_t change = ComputeDhcpChange(record.dhcp_enabled, c.opened.dhcp_enabled);
    return SendAndReport(
        &c, options,
        [&](MessageSink& m) { return SendSetRequest(c.session, record, change, SettingKind::Configuration, m); },
        true);
}

// Selects the switch, then takes old password, new password and confirmation in that order and
// sends one request. The old one may come from a file, the environment or the terminal; the new
// one from its own file or the terminal, never from QUORWIN_PASSWORD.
int CmdPassword(const Options& options, std::unique_ptr<ManagementTransport> transport) {
    SettingsContext c(std::move(transport));
    if (const int rc = Select(&c, options)) return rc;

    // Each password is judged as soon as it is read, before the next is asked for.
    PasswordChangeInput input;
    std::string bytes;
    const Secret old = CurrentPassword(options.password_file, PasswordPrompt(c, "Old password"));
    if (old.status != SecretStatus::Ok) return ReportSecretProblem(old, "old password", kPasswordSources);
    input.old_password = TypedCharacters(old.typed);
    if (const InputVerdict refusal = CheckSettingText(SettingText::OldPassword, input.old_password, &bytes))
        return RefuseInput(*refusal, "the old password");

    const bool from_file = !options.new_password_file.empty();
    // Kept apart from kPasswordSources because the environment variable is no source for the new
    // password.
    const char* how = "give it with --new-password-file FILE (never on the command line)";
    const Secret fresh = from_file ? ReadSecretFile(options.new_password_file)
                                   : ReadSecretFromTerminal(PasswordPrompt(c, "New password"));
    if (fresh.status != SecretStatus::Ok) return ReportSecretProblem(fresh, "new password", how);
    input.new_password = TypedCharacters(fresh.typed);
    if (const InputVerdict refusal = CheckSettingText(SettingText::NewPassword, input.new_password, &bytes))
        return RefuseInput(*refusal, "the new password");
    // A file is not read twice: its text confirms itself, so a mismatch can arise from typing
    // only. The copy is a Secret of its own and wipes its own text.
    const Secret confirm = from_file ? fresh : ReadSecretFromTerminal("Confirm the new password: ");
    if (confirm.status != SecretStatus::Ok) return ReportSecretProblem(confirm, "new password", how);
    input.confirmation = TypedCharacters(confirm.typed);

    DeviceInfo record = c.opened;
    if (const InputVerdict refusal = CheckPasswordChange(input, &record))
        return RefuseInput(*refusal, "the new password");
    // The DHCP state is no part of this command, so the change is fixed at DHCP_UNCHANGED rather
    // than computed; the plain output is the answer alone.
    return SendAndReport(
        &c, options,
        [&](MessageSink& m) { return SendSetRequest(c.session, record, DHCP_UNCHANGED, SettingKind::Password, m); },
        false);
}

// Beyond the target it needs just the present password: the discovered record goes out with that
// filled in, and on acceptance the switch is listed, since its address may be a new one.
int CmdDhcpRefresh(const Options& options, std::unique_ptr<ManagementTransport> transport) {
    SettingsContext c(std::move(transport));
    if (const int rc = Select(&c, options)) return rc;
    const Secret password = CurrentPassword(options.password_file, PasswordPrompt(c, "Password"));
    if (password.status != SecretStatus::Ok) return ReportSecretProblem(password, "password", kPasswordSources);
    std::string bytes;
    if (const InputVerdict refusal = CheckPassword(TypedCharacters(password.typed), &bytes))
        return RefuseInput(*refusal, "the password");
    DeviceInfo record = c.opened;
    // CheckPassword yields bytes and is given no record, unlike CheckConfiguration and
    // CheckPasswordChange, so the password and its length are put in here before the request is
    // built.
    SetText(record.password, &record.password_len, kShortTextMax, bytes);
    return SendAndReport(
        &c, options, [&](MessageSink& m) { return SendDhcpRefreshRequest(c.session, record, m); }, true);
}

}  // namespace quorwin::cli
