// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "fleet_plan_output.h"
#include "fleet_planning.h"
#include "fleet_progress.h"
#include "cli_output.h"
#include "cli_password.h"
#include "cli_replies.h"
#include "cli_target.h"
#include "cli_text.h"
#include "protocol/address_rules.h"
#include "protocol/session.h"
#include "operations/json_text.h"
#include "operations/setting_rules.h"
#include "operations/sha256.h"
#include "protocol/tftp_packets.h"
#include "protocol/tftp_socket.h"
#include "protocol/image_file.h"
#include "protocol/tftp_transfer.h"
#include "operations/upgrade_journal.h"
#include "protocol/upgrade_list.h"
#include "operations/upgrade_plan.h"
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
    // Only an image that is there and cannot be opened is the host's fault.
    const int status = refusal->fault == ImageFault::Unreadable ? kExitLocal : kExitUsage;
    return Report(status, refusal->text, ImageRefusalReason(*refusal, given));
}

// One line of the summary: a switch of the plan, and what became of it.
struct Outcome {
    FleetCandidate candidate;  // as named (or chosen), and as found
    SkipReason skip = SkipReason::None;
    std::string status;
    // How the run ended the row; none: it never did.
    std::optional<UpgradeOutcome> end;
    // What the run reports once the switch came back.
    bool reported_firmware = false;
    std::string firmware_before, firmware_after;

    bool Found() const { return candidate.found; }
    const DeviceInfo& Before() const { return candidate.device; }
    // The summary's RESULT column.
    SwitchResult Result() const {
        if (!Found()) return SwitchResult::NotFound;
        if (skip != SkipReason::None) return SwitchResult::Skipped;
        return end ? SwitchResultOf(end->result) : SwitchResult::NotDone;
    }
    // Nothing answered: the switch was not found, or never answered its trigger.
    bool Unanswered() const { return !Found() || (end && end->result == UpgradeResult::NoAnswer); }
    std::string Label() const { return FormatIpAddress(Before().ip_address) + " " + FormatMacAddress(Before().mac); }
    // The version it reported before its upgrade: the run's, else the discovery's.
    std::string FirmwareBefore() const {
        return reported_firmware ? firmware_before : FieldBytes(Before().firmware_version);
    }
};

// Appends each switch's line to the journal as its outcome is known.
class Journal {
public:
    // False (told) when the file cannot be opened.
    bool Open(const std::string& path, const std::string& image_sha256) {
        path_ = path;
        sha_ = image_sha256;
        std::string error;
        if (writer_.Open(path, &error)) return true;
        Report(kExitLocal, "the journal " + path + " cannot be written: " + error, "name a file you may write");
        return false;
    }
    // A warning line (through `warn`) when the line could not be written;
    // false then.
    template <typename Warner>
    bool Write(const Outcome& o, const Warner& warn) {
        if (!writer_.IsOpen() || !o.Found()) return true;
        JournalRecord r;
        r.time = JournalTimeNow();
        r.mac = o.Before().mac;
        r.ip = FormatIpAddress(o.Before().ip_address);
        r.product = FieldBytes(o.Before().product_name);
        r.firmware_before = o.FirmwareBefore();
        if (o.reported_firmware) r.firmware_after = o.firmware_after;
        r.image_sha256 = sha_;
        r.result = o.Result();
        r.status = o.status;
        std::string error;
        if (writer_.Append(r, &error)) return true;
        warn("the journal " + path_ + " did not take the line of " + o.Label() + ": " + error);
        if (failure_.empty()) failure_ = error;
        return false;
    }
    // Once a line was not taken, the journal no longer tells which switches
    // hold the image: no further switch is started, and the run fails.
    bool Failed() const { return !failure_.empty(); }
    // "the journal PATH did not take every line (REASON)"
    std::string FailureText() const {
        return "the journal " + path_ + " did not take every line (" + failure_ + ")";
    }

private:
    JournalWriter writer_;
    std::string path_, sha_;
    std::string failure_;  // why the first line not taken was not
};

// The run's host: its timers in the event loop (one set per lane), its TFTP
// datagrams through the TFTP socket, its rows in the outcomes, the progress
// lines and the journal.
class Host : public UpgradeRunHost {
public:
    Host(EventLoop& loop, TftpSocket& tftp, FleetProgress& progress, Journal& journal, const ImageInMemory& image,
         std::vector<Outcome*> rows)
        : loop_(loop), tftp_(tftp), progress_(progress), journal_(journal), image_(image), rows_(std::move(rows)) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The command names one image for every switch: every one gets the bytes
    // read at the start, the ones the journal names by their digest, rather
    // than the file as it is at each block as in the window.
    bool ReadImageBlock(const std::string&, uint32_t index, uint8_t* out, std::size_t* count,
                        int64_t* image_size) override {
        return image_.ReadBlock(index, out, count, image_size);
    }

    void Attach(UpgradeRun* run) { run_ = run; }
    bool Ended() const { return ended_; }

    void StartLaneTimer(UpgradeTimer timer, int lane, int ms) override {
        loop_.StartTimer(TimerId(timer, lane), ms, [this, timer, lane] { run_->OnLaneTimer(timer, lane); });
    }
    void StopLaneTimer(UpgradeTimer timer, int lane) override { loop_.StopTimer(TimerId(timer, lane)); }
    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override { return tftp_.Send(data, len, ip); }
    void RowStatus(int row, const std::string& text) override {
        if (Outcome* o = Row(row)) o->status = text;
        progress_.Status(row, text);
    }
    void RowIcon(int, int) override {}
    void RowStarted(int row) override {
        if (const Outcome* o = Row(row)) progress_.Begin(row, o->Label());
    }
    // The bar is drawn from the counts; the texts are the window's.
    void RowProgress(int, const std::string&, bool) override {}
    void RowBytes(int row, int64_t sent, int64_t image_size, bool per_block) override {
        progress_.Progress(row, sent, image_size, per_block);
    }
    void RowFirmware(int row, const std::string& before, const std::string& after) override {
        Outcome* o = Row(row);
        if (o == nullptr) return;
        o->reported_firmware = true;
        o->firmware_before = before;
        o->firmware_after = after;
    }
    void RowOutcome(int row, const UpgradeOutcome& outcome) override {
        Outcome* o = Row(row);
        if (o == nullptr) return;
        o->end = outcome;
        progress_.End(row, o->Result());
        const bool failed_before = journal_.Failed();
        if (journal_.Write(*o, [this](const std::string& text) { progress_.Line("quorwin-cli: warning: " + text); }) ||
            failed_before) {
            return;
        }
        // A row in flight: the run does not end inside this call, but once
        // the last one in flight ends. Rows ended otherwise start nothing more.
        const auto lanes = run_->Lanes();
        if (std::any_of(lanes.begin(), lanes.end(), [row](const UpgradeRun::LaneView& l) { return l.row == row; })) {
            progress_.Line("quorwin-cli: no other switch is started; the ones under way finish");
            run_->FinishInFlight();
        }
    }
    void RunEnded(bool) override { ended_ = true; }

private:
    // The loop's timer of each kind and lane; the run's own (kRunTimerLane) first.
    static int TimerId(UpgradeTimer timer, int lane) {
        constexpr int kKinds = static_cast<int>(UpgradeTimer::Rediscovery) + 1;
        return static_cast<int>(timer) + kKinds * (lane + 1);
    }
    Outcome* Row(int row) const {
        return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)]
                                                                        : nullptr;
    }

    EventLoop& loop_;
    TftpSocket& tftp_;
    FleetProgress& progress_;
    Journal& journal_;
    const ImageInMemory& image_;
    std::vector<Outcome*> rows_;
    UpgradeRun* run_ = nullptr;
    bool ended_ = false;
};

// The core's messages about the run: kept while the command still decides
// itself what to say (opening the TFTP socket); during the run, errors as
// error lines, the rest as they are.
class RunMessages : public MessageSink {
public:
    explicit RunMessages(FleetProgress& progress) : progress_(progress) {}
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
    FleetProgress& progress_;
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

// The upgrade list as the window builds it from its selection, in the
// run's order, each with the image and the password.
void BuildUpgradeList(Session& session, const std::vector<Outcome*>& rows, const std::string& path,
                      const std::string& password) {
    std::vector<ChosenSwitch> chosen;
    for (const Outcome* o : rows) {
        chosen.push_back({TextOf(o->Before().product_name, o->Before().product_name_len), o->Before().mac});
    }
    UpgradeList& list = session.UpgradeListRecord();
    quorwin::BuildUpgradeList(chosen, session.Devices(), &list);
    ApplyToAll(&list, path, password);
}

// The firmware column: the run's "before -> after" once the switch came
// back, else the version it had when found.
std::string FirmwareText(const Outcome& o) {
    if (o.reported_firmware) return FirmwareChangeText(o.firmware_before, o.firmware_after);
    return o.Found() ? FieldBytes(o.Before().firmware_version) : std::string();
}

void PrintSummary(const std::vector<Outcome>& outcomes, Format format) {
    if (format == Format::Json) {
        Json array = Json::array();
        for (const Outcome& o : outcomes) {
            const auto text_or_null = [](bool known, const std::string& bytes) {
                return known ? Latin1Json(bytes) : Json();
            };
            const bool found = o.Found();
            Json j;
            j["target"] = Latin1Json(TargetText(o.candidate));
            j["mac"] = text_or_null(found, FormatMacAddress(o.Before().mac));
            j["ip"] = text_or_null(found, FormatIpAddress(o.Before().ip_address));
            j["product"] = text_or_null(found, FieldBytes(o.Before().product_name));
            j["firmware_before"] = text_or_null(found, o.FirmwareBefore());
            j["firmware_after"] = text_or_null(o.reported_firmware, o.firmware_after);
            j["status"] = Latin1Json(o.status);
            j["result"] = SwitchResultText(o.Result());
            array.push_back(std::move(j));
        }
        std::fputs(JsonLines(array).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Outcome& o : outcomes) {
        const bool found = o.Found();
        rows.push_back({ShownText(TargetText(o.candidate)), found ? FormatMacAddress(o.Before().mac) : "",
                        found ? FormatIpAddress(o.Before().ip_address) : "",
                        found ? ShownText(FieldBytes(o.Before().product_name)) : "", ShownText(FirmwareText(o)),
                        ShownText(o.status), SwitchResultText(o.Result())});
    }
    PrintTable(stdout, {"TARGET", "MAC", "IP", "PRODUCT", "FIRMWARE", "STATUS", "RESULT"}, rows);
    std::fflush(stdout);
}

// The same switch twice, or two switches to upgrade on one address: the run
// finds its rows by address, so each address may come once.
int CheckDistinct(const std::vector<Outcome*>& rows) {
    std::vector<PlannedSwitch> planned;
    for (const Outcome* o : rows) planned.push_back({o->Before().mac, o->Before().ip_address});
    const std::optional<AddressClash> clash = FindAddressClash(planned);
    if (!clash) return kExitOk;
    const std::string a = TargetText(rows[clash->first]->candidate);
    const std::string b = TargetText(rows[clash->second]->candidate);
    if (clash->same_switch) {
        return Report(kExitUsage, a + " and " + b + " name the same switch", "name each switch once");
    }
    return Report(kExitUsage, clash->text, a + " and " + b + " share an address; upgrade them one by one");
}

// The image read once, whole: what every switch gets.
int LoadImage(const std::string& path, const std::string& given, ImageInMemory* image) {
    std::string error;
    if (image->Load(path, &error)) return kExitOk;
    return Report(kExitLocal, kIllegalImageText, given + " cannot be read: " + error);
}

// Runs the upgrade in the loop until it ends. The first interrupt lets the
// transfers in flight complete and starts nothing more; the second abandons
// them and names their switches.
EventLoop::Result RunToTheEnd(EventLoop& loop, UpgradeRun& run, const Host& host, FleetProgress& progress,
                              const std::vector<Outcome*>& rows, EventLoop::Clock::time_point deadline) {
    const auto ended = [&host] { return host.Ended(); };
    EventLoop::Result r = loop.RunUntil(ended, deadline);
    bool interrupted = false;
    if (r == EventLoop::Result::Interrupted) {
        interrupted = true;
        ClearInterruptRequest();
        progress.Line("quorwin-cli: interrupted; no other switch is started and the transfers under way "
                      "complete (interrupt again to abandon them)");
        run.StopAfterTransfers();
        r = loop.RunUntil(ended, deadline);
    }
    if (r == EventLoop::Result::Done) return interrupted ? EventLoop::Result::Interrupted : r;

    const std::vector<int> mid_transfer = run.Abandon();
    std::string why = r == EventLoop::Result::Interrupted ? "interrupted again"
                      : r == EventLoop::Result::Failed    ? "waiting for the network failed"
                                                          : "the upgrade took too long";
    if (mid_transfer.empty()) {
        progress.Line("quorwin-cli: " + why + "; the upgrade stopped");
    } else {
        std::string names;
        for (int row : mid_transfer) {
            if (row >= 0 && static_cast<std::size_t>(row) < rows.size()) {
                names += (names.empty() ? "" : ", ") + rows[static_cast<std::size_t>(row)]->Label();
            }
        }
        progress.Line("quorwin-cli: " + why + "; transfers abandoned: " + names + " may be left without working " +
                      "firmware -- upgrade " + (mid_transfer.size() == 1 ? "it" : "them") + " again");
    }
    return interrupted && r != EventLoop::Result::Failed ? EventLoop::Result::Interrupted : r;
}

// What the steps of an upgrade hand on to one another.
struct UpgradeJob {
    std::vector<Target> targets;    // as named; none with --all
    std::string path;               // the image as the run sends it
    ImageInMemory image;            // its bytes, read once
    std::string sha;                // its SHA-256 when a journal is kept
    JournalContents resumed;        // the journal of --resume
    Journal journal;                // where this run's lines go, if anywhere
    FleetPlan plan;
    std::vector<Outcome> outcomes;  // one per switch of the plan, in its order
    std::vector<Outcome*> rows;     // those the run upgrades, in its order
};

// The management port of the host, held, and the switches' answers read
// from it in the loop.
struct Management {
    HostLock lock;
    Session session;
    EventLoop loop;
    SilentMessageSink quiet;
    CollectingSink answers;
};

// How the run ended: the loop's result and the run's last state.
struct RunEnd {
    EventLoop::Result loop = EventLoop::Result::Done;
    UpgradeRun::State state = UpgradeRun::State::Idle;
};

// The switches and the image named, the image checked and read whole.
int ReadRequest(const Options& options, UpgradeJob* job) {
    if (options.image.empty()) {
        return Report(kExitUsage, "'upgrade' needs the image", "give it with --image FILE");
    }
    if (const int rc = ParseUpgradeTargets(options, &job->targets)) return rc;
    int64_t image_size = 0;
    if (const int rc = CheckImage(options.image, &job->path, &image_size)) return rc;
    return LoadImage(job->path, options.image, &job->image);
}

// The journal resumed read, and this run's opened (not for a dry run): --journal's,
// else the one resumed. Its lines name the image by its digest.
int OpenJournal(const Options& options, UpgradeJob* job) {
    const std::string journal_path = options.journal.empty() ? options.resume : options.journal;
    if (!journal_path.empty()) {
        try {
            job->sha = Sha256Hex(job->image.Bytes().data(), job->image.Bytes().size());
        } catch (const Sha256Error& e) {
            // No journal line may name an image by a digest it was not given.
            return Report(kExitLocal, options.image + ": " + e.what(), "the journal needs the image's SHA-256");
        }
    }
    if (!options.resume.empty()) {
        if (const int rc = ReadResumeJournal(options.resume, &job->resumed)) return rc;
    }
    if (!options.dry_run && !journal_path.empty() && !job->journal.Open(journal_path, job->sha)) return kExitLocal;
    return kExitOk;
}

// Discovers the switches and plans what becomes of each; an outcome for each,
// and the run's rows those it upgrades.
int PlanSwitches(const Options& options, Management& m, CliReplies& replies, UpgradeJob* job) {
    PumpManagement(m.loop, m.session, replies, m.answers);
    if (const int rc = PlanUpgrade(m.session, m.loop, options, job->targets,
                                   options.resume.empty() ? nullptr : &job->resumed.records, job->sha, &job->plan)) {
        return rc;
    }
    for (const FleetSwitch& s : job->plan.switches) {
        Outcome o;
        o.candidate = s.candidate;
        o.skip = s.skip;
        if (!s.candidate.found) o.status = kNotFoundStatus;
        if (s.skip != SkipReason::None) o.status = SkipReasonText(s.skip);
        job->outcomes.push_back(o);
    }
    for (std::size_t i = 0; i < job->outcomes.size(); ++i) {
        if (job->plan.switches[i].Upgrades()) job->rows.push_back(&job->outcomes[i]);
    }
    return CheckDistinct(job->rows);
}

// --dry-run: the plan on stdout, its counts on stderr, and nothing sent.
int PrintDryRun(const FleetPlan& plan, Format format) {
    PrintPlan(stdout, plan, format);
    std::fprintf(stderr, "%s\n", PlanCountsLine(plan).c_str());
    std::fflush(stderr);
    return kExitOk;
}

// The upgrade password as bytes, asked only when a switch is to be upgraded.
int AskPassword(const Options& options, const UpgradeJob& job, std::string* password_bytes) {
    if (job.rows.empty()) return kExitOk;
    const Secret password = CurrentPassword(options.password_file, "Upgrade password: ");
    if (password.status != SecretStatus::Ok) {
        return ReportSecretProblem(password, "upgrade password", kPasswordSources);
    }
    if (const InputVerdict refusal = CheckPassword(TypedCharacters(password.typed), password_bytes)) {
        return RefuseInput(*refusal, "the upgrade password");
    }
    return kExitOk;
}

// The journal's lines of the switches left alone, then the run of the rest
// through the TFTP socket until it ends.
int RunUpgrade(const Options& options, Management& m, UpgradeJob& job, FleetProgress& progress, RunEnd* end) {
    const auto warn = [&progress](const std::string& text) { progress.Line("quorwin-cli: warning: " + text); };
    for (const Outcome& o : job.outcomes) {
        if (o.skip != SkipReason::None) job.journal.Write(o, warn);
    }
    // A journal that did not take the lines of the switches left alone is not
    // trusted with the others': none is started, and each ends "not done".
    if (job.rows.empty() || job.journal.Failed()) return kExitOk;
    RunMessages run_messages(progress);
    TftpSocket tftp(run_messages);
    if (!tftp.Open()) {
        return Report(kExitLocal, run_messages.kept.empty() ? "the TFTP socket could not be opened"
                                                            : run_messages.kept.front().text);
    }
    run_messages.keep = false;
    Host host(m.loop, tftp, progress, job.journal, job.image, job.rows);
    UpgradeRun run(m.session, host, run_messages, options.timings, options.run);
    host.Attach(&run);
    m.loop.WatchFd(tftp.Fd(), [&tftp, &run] {
        uint8_t buf[kDatagramMax];
        uint32_t source = 0;
        const long n = tftp.Receive(buf, sizeof buf, &source);
        if (n >= 0) run.OnTftpDatagram(buf, static_cast<std::size_t>(n), source);
    });
    std::vector<UpgradeRow> run_rows;
    for (const Outcome* o : job.rows) run_rows.push_back(UpgradeRow{FormatIpAddress(o->Before().ip_address), job.path});
    run.Register();
    run.Start(std::move(run_rows));
    end->loop = RunToTheEnd(m.loop, run, host, progress, job.rows,
                            EventLoop::Clock::now() + RunBound(options.timings, job.image.Size(), job.rows.size()));
    end->state = run.GetState();
    m.loop.UnwatchFd(tftp.Fd());
    tftp.Close();
    return kExitOk;
}

// The summary on stdout, and the counts as the last line on stderr.
void ReportOutcomes(const std::vector<Outcome>& outcomes, std::size_t rows, Format format, FleetProgress& progress) {
    PrintSummary(outcomes, format);
    OutcomePrinted();
    FleetCounts counts;
    counts.total = static_cast<int>(rows);
    for (const Outcome& o : outcomes) counts.Add(o.Result());
    progress.Finish(counts);
}

// The exit status of a run that ended: an interrupt or a local fault first,
// then whether every switch holds the image (or was left alone), and else
// whether any answered.
int ExitStatus(const RunEnd& end, const UpgradeJob& job) {
    if (end.loop == EventLoop::Result::Interrupted) return kExitInterrupted;
    if (end.loop == EventLoop::Result::Failed) return kExitLocal;
    if (job.journal.Failed()) {
        return Report(kExitLocal, job.journal.FailureText(), "free room for it, or name another file");
    }
    if (end.loop != EventLoop::Result::Done) return kExitRefused;
    if (end.state == UpgradeRun::State::Stopped || end.state == UpgradeRun::State::Halted) {
        return Report(kExitLocal, "the upgrade stopped", "check the network connection of this computer");
    }
    const std::vector<Outcome>& outcomes = job.outcomes;
    const bool all_ok = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
        return o.Result() == SwitchResult::Ok || o.Result() == SwitchResult::Skipped;
    });
    if (all_ok) return kExitOk;
    const bool none_answered =
        std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.Unanswered(); });
    return none_answered ? kExitNoAnswer : kExitRefused;
}

}  // namespace

bool TimingsFitTheClock(const UpgradeTimings& t) {
    // Half the clock's range: the run's deadline is added to the present time.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(EventLoop::Clock::duration::max()) / 2;
    return RunBound(t, kTftpMaxImageSize, static_cast<std::size_t>(kUpgradeListSize)) <= room;
}

int CmdUpgrade(const Options& options) {
    UpgradeJob job;
    if (const int rc = ReadRequest(options, &job)) return rc;
    if (const int rc = OpenJournal(options, &job)) return rc;

    Management m;
    if (const int rc = OpenSession(m.session, options, m.lock)) return rc;
    CliReplies replies(m.session, m.answers, m.quiet);
    if (const int rc = PlanSwitches(options, m, replies, &job)) return rc;
    if (options.dry_run) return PrintDryRun(job.plan, options.format);

    std::string password_bytes;
    WipeAtExit wipe_password(password_bytes);
    if (const int rc = AskPassword(options, job, &password_bytes)) return rc;
    BuildUpgradeList(m.session, job.rows, job.path, password_bytes);

    FleetProgress progress(stderr, ::isatty(STDERR_FILENO) == 1, static_cast<int>(job.rows.size()),
                           options.run.at_once);
    RunEnd end;
    if (const int rc = RunUpgrade(options, m, job, progress, &end)) return rc;
    ReportOutcomes(job.outcomes, job.rows.size(), options.format, progress);
    return ExitStatus(end, job);
}

}  // namespace quorwin::cli
