#include "cli_upgrade.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_discover.h"
#include "cli_output.h"
#include "cli_password.h"
#include "cli_progress.h"
#include "cli_replies.h"
#include "cli_target.h"
#include "cli_text.h"
#include "protocol/address_rules.h"
#include "protocol/session.h"
#include "protocol/setting_rules.h"
#include "protocol/tftp_packets.h"
#include "protocol/tftp_socket.h"
#include "protocol/tftp_transfer.h"
#include "protocol/upgrade_list.h"
#include "protocol/upgrade_plan.h"
#include "protocol/upgrade_run.h"

namespace quorwin::cli {
namespace {


// The image's path as the run sends it: absolute, as the window's file dialog
// gives it, naming the file the kernel opens for `given`. Only what the
// kernel reads alike is tidied (a "." or an empty name before the last);
// ".." stays, as after a symbolic link it leads elsewhere than a lexical
// reading of the path would.
std::string AbsoluteImagePath(const std::string& given) {
    std::error_code ec;
    const std::string joined = std::filesystem::absolute(given, ec).string();
    if (ec || joined.empty() || joined.front() != '/') return given;
    std::vector<std::string> names;
    for (std::size_t from = 1;;) {
        const std::size_t slash = joined.find('/', from);
        names.push_back(joined.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    std::string path;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 < names.size() && (names[i].empty() || names[i] == ".")) continue;
        path += "/" + names[i];
    }
    return path;
}

// The upgrade window's check of an image, and the path as the run sends it.
int CheckImage(const std::string& given, std::string* path, int64_t* size) {
    *path = AbsoluteImagePath(given);
    const std::optional<ImageRefusal> refusal = CheckUpgradeImage(*path, size);
    if (!refusal) return kExitOk;
    switch (refusal->fault) {
    case ImageFault::PathTooLong:
        return Report(kExitUsage, refusal->text, "its path is longer than 259 bytes; move it to a shorter one");
    case ImageFault::NoFile:
        return Report(kExitUsage, refusal->text, given + ": " + std::strerror(refusal->error));
    case ImageFault::NotAFile:
        return Report(kExitUsage, refusal->text, given + " is not a regular file");
    case ImageFault::TooLarge:
        return Report(kExitUsage, refusal->text,
                      given + " is larger than 33,553,919 bytes, more than TFTP can number");
    case ImageFault::Unreadable:
        return Report(kExitLocal, refusal->text, given + " cannot be read: " + std::strerror(refusal->error));
    }
    return kExitUsage;
}

// One line of the summary: a target as given, and what became of it.
struct Outcome {
    Target target;
    int entry = -1;  // in the discovery table, -1: not found
    DeviceInfo before;
    std::string status;
    // How the run ended the row; none: it never did.
    std::optional<UpgradeOutcome> end;
    // What the run reports once the switch came back.
    bool reported_firmware = false;
    std::string firmware_before, firmware_after;

    bool Ok() const { return end && end->result == UpgradeResult::Succeeded; }
    // The summary's RESULT column.
    std::string Result() const {
        if (entry < 0) return "not found";
        if (!end) return "not done";
        switch (end->result) {
        case UpgradeResult::Succeeded: return "ok";
        case UpgradeResult::NotDone: return "not done";
        case UpgradeResult::NotStarted: return "not started";
        case UpgradeResult::NotConfirmed: return "not confirmed";
        default: return "failed";
        }
    }
    // Nothing answered: the switch was not found, or never answered its trigger.
    bool Unanswered() const { return entry < 0 || (end && end->result == UpgradeResult::NoAnswer); }
};

// The run's host: its timers in the event loop, its TFTP datagrams through
// the TFTP socket, its rows in the outcomes and on the progress lines.
class Host : public UpgradeRunHost {
public:
    Host(EventLoop& loop, TftpSocket& tftp, ProgressLines& progress, std::vector<Outcome*> rows)
        : loop_(loop), tftp_(tftp), progress_(progress), rows_(std::move(rows)) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The command names one image for every switch: it is held open for the
    // whole run rather than opened for every block as in the window.
    bool ReadImageBlock(const std::string& path, uint32_t index, uint8_t* out, std::size_t* count,
                        int64_t* image_size) override {
        return image_.ReadBlock(path, index, out, count, image_size);
    }

    void Attach(UpgradeRun* run) { run_ = run; }
    bool Ended() const { return ended_; }

    void StartTimer(UpgradeTimer timer, int ms) override {
        loop_.StartTimer(static_cast<int>(timer), ms, [this, timer] { run_->OnTimer(timer); });
    }
    void StopTimer(UpgradeTimer timer) override { loop_.StopTimer(static_cast<int>(timer)); }
    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override { return tftp_.Send(data, len, ip); }
    void RowStatus(int row, const std::string& text) override {
        if (Outcome* o = Row(row)) o->status = text;
        progress_.Status(row, text);
    }
    void RowIcon(int row, int icon) override {
        Outcome* o = Row(row);
        if (o == nullptr) return;
        if (icon == UPGRADE_ICON_ACTIVE) {
            progress_.Begin(row, FormatIpAddress(o->before.ip_address) + " " + FormatMacAddress(o->before.mac));
        } else {
            progress_.End(row);
        }
    }
    void Progress(const std::string& text, bool per_block) override { progress_.Progress(text, per_block); }
    void RowFirmware(int row, const std::string& before, const std::string& after) override {
        Outcome* o = Row(row);
        if (o == nullptr) return;
        o->reported_firmware = true;
        o->firmware_before = before;
        o->firmware_after = after;
    }
    void RowOutcome(int row, const UpgradeOutcome& outcome) override {
        if (Outcome* o = Row(row)) o->end = outcome;
    }
    void RunEnded(bool) override { ended_ = true; }

private:
    Outcome* Row(int row) const {
        return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)]
                                                                        : nullptr;
    }

    EventLoop& loop_;
    TftpSocket& tftp_;
    ProgressLines& progress_;
    std::vector<Outcome*> rows_;
    UpgradeRun* run_ = nullptr;
    bool ended_ = false;
    HeldImageFile image_;
};

// The core's messages about the run: kept while the command still decides
// itself what to say (opening the TFTP socket); during the run, errors as
// error lines, the rest as they are.
class RunMessages : public MessageSink {
public:
    explicit RunMessages(ProgressLines& progress) : progress_(progress) {}
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
        if (keep) {
            kept.push_back(Message{text, caption, icon});
        } else if (icon == ICON_ERROR) {
            progress_.Line("quorwin-cli: " + OneLine(text));
        } else {
            progress_.Line(OneLine(text));
        }
    }
    bool keep = true;
    std::vector<Message> kept;

private:
    ProgressLines& progress_;
};

// The longest a run can take when every switch uses every resend it is
// allowed: the run ends by itself well before; this only bounds the loop.
// Its sums fit 64 bits for any timings of 1 ms to an hour; the clock's
// nanoseconds are another matter (TimingsFitTheClock).
std::chrono::milliseconds RunBound(const UpgradeTimings& t, int64_t image_size, std::size_t rows) {
    const int64_t blocks = image_size / 512 + 2;
    const int64_t per_row = (kTftpMaxResends + 2) * int64_t{t.resend_ms} +
                            blocks * (kTftpMaxResends + 1) * int64_t{t.resend_ms} + t.post_transfer_wait_ms +
                            t.rediscover_first_ms + (t.rediscover_tries + 1) * int64_t{t.rediscover_interval_ms};
    return std::chrono::milliseconds(per_row * static_cast<int64_t>(rows) + 10000);
}

// The upgrade list as the window builds it from its selection, in the order
// the switches were given, each with the image and the password.
void BuildUpgradeList(Session& session, const std::vector<Outcome*>& rows, const std::string& path,
                      const std::string& password) {
    std::vector<ChosenSwitch> chosen;
    for (const Outcome* o : rows) {
        chosen.push_back({TextOf(o->before.product_name, o->before.product_name_len), o->before.mac});
    }
    UpgradeList& list = session.UpgradeListRecord();
    quorwin::BuildUpgradeList(chosen, session.Devices(), &list);
    ApplyToAll(&list, path, password);
}

// The firmware column: the run's "before -> after" once the switch came
// back, else the version it had when found.
std::string FirmwareText(const Outcome& o) {
    if (o.reported_firmware) return FirmwareChangeText(o.firmware_before, o.firmware_after);
    return o.entry < 0 ? std::string() : FieldBytes(o.before.firmware_version);
}

void PrintSummary(const std::vector<Outcome>& outcomes, Format format) {
    if (format == Format::Json) {
        std::printf("[");
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const Outcome& o = outcomes[i];
            const bool found = o.entry >= 0;
            auto text_or_null = [](bool known, const std::string& bytes) {
                return known ? JsonString(bytes) : std::string("null");
            };
            const std::string before = o.reported_firmware ? o.firmware_before : FieldBytes(o.before.firmware_version);
            std::printf(
                "%s\n  {\"target\": %s, \"mac\": %s, \"ip\": %s, \"product\": %s, \"firmware_before\": %s, "
                "\"firmware_after\": %s, \"status\": %s, \"result\": %s}",
                i == 0 ? "" : ",", JsonString(o.target.text).c_str(),
                text_or_null(found, FormatMacAddress(o.before.mac)).c_str(),
                text_or_null(found, FormatIpAddress(o.before.ip_address)).c_str(),
                text_or_null(found, FieldBytes(o.before.product_name)).c_str(), text_or_null(found, before).c_str(),
                text_or_null(o.reported_firmware, o.firmware_after).c_str(), JsonString(o.status).c_str(),
                JsonString(o.Result()).c_str());
        }
        std::printf("%s]\n", outcomes.empty() ? "" : "\n");
        std::fflush(stdout);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Outcome& o : outcomes) {
        const bool found = o.entry >= 0;
        rows.push_back({ShownText(o.target.text), found ? FormatMacAddress(o.before.mac) : "",
                        found ? FormatIpAddress(o.before.ip_address) : "",
                        found ? ShownText(FieldBytes(o.before.product_name)) : "", ShownText(FirmwareText(o)),
                        ShownText(o.status), o.Result()});
    }
    PrintTable(stdout, {"TARGET", "MAC", "IP", "PRODUCT", "FIRMWARE", "STATUS", "RESULT"}, rows);
    std::fflush(stdout);
}

int ParseTargets(const Options& options, std::vector<Outcome>* outcomes) {
    if (options.targets.empty()) {
        return Report(kExitUsage, "'upgrade' needs at least one switch", "name them by MAC or IP address");
    }
    if (options.targets.size() > static_cast<std::size_t>(kUpgradeListSize)) {
        return Report(kExitUsage, "more than 256 switches in one upgrade", "split them into several runs");
    }
    for (const std::string& text : options.targets) {
        Outcome o;
        if (!ParseTarget(text, &o.target)) {
            return Report(kExitUsage, "'" + text + "' is neither a MAC nor an IPv4 address",
                          "write it as 00:11:22:33:44:55, 00-11-22-33-44-55, 001122334455 or 10.77.0.11");
        }
        outcomes->push_back(o);
    }
    return kExitOk;
}

// The same switch twice, or two switches on one address: the run finds its
// rows by address, so each address may come once.
int CheckDistinct(const std::vector<Outcome>& outcomes) {
    std::vector<const Outcome*> found;
    std::vector<PlannedSwitch> planned;
    for (const Outcome& o : outcomes) {
        if (o.entry < 0) continue;
        found.push_back(&o);
        planned.push_back({o.before.mac, o.before.ip_address});
    }
    const std::optional<AddressClash> clash = FindAddressClash(planned);
    if (!clash) return kExitOk;
    const std::string& a = found[clash->first]->target.text;
    const std::string& b = found[clash->second]->target.text;
    if (clash->same_switch) {
        return Report(kExitUsage, a + " and " + b + " name the same switch", "name each switch once");
    }
    return Report(kExitUsage, clash->text, a + " and " + b + " share an address; upgrade them one by one");
}

}  // namespace

bool TimingsFitTheClock(const UpgradeTimings& t) {
    // Half the clock's range: the run's deadline is added to the present time.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(EventLoop::Clock::duration::max()) / 2;
    return RunBound(t, kTftpMaxImageSize, static_cast<std::size_t>(kUpgradeListSize)) <= room;
}

int CmdUpgrade(const Options& options) {
    if (options.image.empty()) {
        return Report(kExitUsage, "'upgrade' needs the image", "give it with --image FILE");
    }
    std::vector<Outcome> outcomes;
    if (const int rc = ParseTargets(options, &outcomes)) return rc;
    std::string path;
    int64_t image_size = 0;
    if (const int rc = CheckImage(options.image, &path, &image_size)) return rc;

    Session session;
    if (const int rc = OpenSession(session, options)) return rc;
    EventLoop loop;
    SilentMessageSink quiet;
    CollectingSink answers;
    CliReplies replies(session, answers, quiet);
    PumpManagement(loop, session, replies, answers);

    std::vector<Target> targets;
    for (const Outcome& o : outcomes) targets.push_back(o.target);
    std::vector<int> entries;
    if (const int rc = DiscoverTargets(session, loop, options, targets, true, &entries)) return rc;
    std::vector<Outcome*> rows;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        outcomes[i].entry = entries[i];
        if (entries[i] < 0) {
            outcomes[i].status = "Not found by discovery";
            outcomes[i].end = UpgradeOutcome{UpgradeResult::NotFound, 0, outcomes[i].status};
            continue;
        }
        outcomes[i].before = session.Devices().Get(entries[i]);
        rows.push_back(&outcomes[i]);
    }
    if (const int rc = CheckDistinct(outcomes)) return rc;

    const Secret password = CurrentPassword(options.password_file, "Upgrade password: ");
    if (password.status != SecretStatus::Ok) return ReportSecretProblem(password, "upgrade password", kPasswordSources);
    std::string password_bytes;
    if (const InputVerdict refusal = CheckPassword(TypedCharacters(password.typed), &password_bytes))
        return RefuseInput(*refusal, "the upgrade password");
    BuildUpgradeList(session, rows, path, password_bytes);

    ProgressLines progress(::isatty(STDERR_FILENO) == 1, static_cast<int>(rows.size()));
    RunMessages run_messages(progress);
    TftpSocket tftp(run_messages);
    if (!tftp.Open()) {
        return Report(kExitLocal, run_messages.kept.empty() ? "the TFTP socket could not be opened"
                                                            : run_messages.kept.front().text);
    }
    run_messages.keep = false;
    Host host(loop, tftp, progress, rows);
    UpgradeRun run(session, host, run_messages, options.timings);
    host.Attach(&run);
    loop.WatchFd(tftp.Fd(), [&tftp, &run] {
        uint8_t buf[kDatagramMax];
        uint32_t source = 0;
        const long n = tftp.Receive(buf, sizeof buf, &source);
        if (n >= 0) run.OnTftpDatagram(buf, static_cast<std::size_t>(n), source);
    });

    std::vector<UpgradeRow> run_rows;
    for (const Outcome* o : rows) run_rows.push_back(UpgradeRow{FormatIpAddress(o->before.ip_address), path});
    run.Register();
    run.Start(std::move(run_rows));
    const EventLoop::Result r = loop.RunUntil(
        [&host] { return host.Ended(); }, EventLoop::Clock::now() + RunBound(options.timings, image_size, rows.size()));
    const UpgradeRun::State state = run.GetState();
    if (r != EventLoop::Result::Done) {
        run.Stop();
        progress.Line(r == EventLoop::Result::Interrupted ? "quorwin-cli: interrupted; the upgrade stopped"
                      : r == EventLoop::Result::Failed
                          ? "quorwin-cli: waiting for the network failed; the upgrade stopped"
                          : "quorwin-cli: the upgrade took too long and was stopped");
    }
    loop.UnwatchFd(tftp.Fd());
    tftp.Close();

    PrintSummary(outcomes, options.format);

    if (r == EventLoop::Result::Interrupted) return kExitInterrupted;
    if (r == EventLoop::Result::Failed) return kExitLocal;
    if (r != EventLoop::Result::Done) return kExitRefused;
    if (state == UpgradeRun::State::Stopped || state == UpgradeRun::State::Halted) {
        return Report(kExitLocal, "the upgrade stopped", "check the network connection of this computer");
    }
    const bool all_ok = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.Ok(); });
    if (all_ok) return kExitOk;
    const bool none_answered =
        std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.Unanswered(); });
    return none_answered ? kExitNoAnswer : kExitRefused;
}

}  // namespace quorwin::cli
