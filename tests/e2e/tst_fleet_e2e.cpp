// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli upgrading a fleet against simulated switches in the far
// namespace: which switches it takes and leaves alone, the plan it prints
// before acting, what reaches the switches, its journal and summary. Only
// inside scripts/netns-run.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "operations/sha256.h"
#include "operations/upgrade_journal.h"
#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/fleet_e2e.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SwitchConfig;
using testsupport::Bytes;
using testsupport::Cell;
using testsupport::CliRun;
using testsupport::LastLine;
using testsupport::NonDiscoveryDatagrams;
using testsupport::RowsByTarget;
using testsupport::RunCli;
using testsupport::Sha256Of;
using testsupport::StartWithImages;
using testsupport::SwitchSimProcess;

namespace {

// The group byte 0x07 comes back as the fifth byte of the MACs the tests expect: member 1 is
// 02-51-57-00-07-01. Member i answers at 10.77.0.(30 + i), so member 6 is 10.77.0.36. Literal
// addresses below rest on this, so changing the group breaks them.
const testsupport::FleetGroup kFleet{0x07};

}  // namespace

// Apart from the option checks, a test starts a simulator with chosen members, runs the CLI
// against it, then compares both sides: what the CLI printed, and what the switches recorded. The
// tests share no simulator, just kFleet and the directory that WriteFile and PathOf work in, which
// is why the image and journal files have names of their own.
class TestFleetE2e : public testsupport::CliTestCase {
    Q_OBJECT
private:
    // The upgrade's fixed arguments: the image, the password, short waits.
    QByteArrayList UpgradeArgs(const QByteArray& image) {
        // The tests built on this parse stdout as JSON without adding --json, so the shared list
        // has to ask for it. interrupted() also looks up one of its values by its exact text.
        return testsupport::UpgradeArgs(image, WriteFile("pw.txt", "pw\n"));
    }

private slots:
    // Options that are refused before any switch is asked.
    void refusedOptions_data() {
        // Qt Test runs refusedOptions() once per row added here, and QFETCH there finds the
        // columns by these names, so names and types must agree in both places.
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        // The image exists and can be read, so a row cannot fail for want of it and hide the
        // refusal it is about.
        const QByteArray image = WriteFile("refused.bin", "fw");
        // The 300 given to --timeout returns in the last row's text, "within 300 ms"; change both
        // together.
        const QByteArrayList up{"upgrade", "--timeout", "300", "--image", image};
        // Exit code 2 marks a command line that is wrong in itself. The text must quote the
        // argument at fault, here the address given beside --all.
        QTest::newRow("all and a target") << (up + QByteArrayList{"--all", "10.77.0.31"}) << 2
                                          << QByteArray("takes --all or the switches named, not both ('10.77.0.31')");
        QTest::newRow("product without all") << (up + QByteArrayList{"--product", "QS-2400", "10.77.0.31"}) << 2
                                             << QByteArray("--product narrows --all");
        // 0 and 257 lie one step outside the accepted range of 1 to 256, so the two rows pin both
        // of its ends.
        QTest::newRow("at once 0") << (up + QByteArrayList{"--all", "--at-once", "0"}) << 2
                                   << QByteArray("--at-once '0' is no count of switches (1 to 256)");
        QTest::newRow("at once 257") << (up + QByteArrayList{"--all", "--at-once", "257"}) << 2
                                     << QByteArray("--at-once '257' is no count of switches (1 to 256)");
        // The range quoted here starts at 0, unlike the one for --at-once: a run with no canary is
        // a valid choice.
        QTest::newRow("canary not a number") << (up + QByteArrayList{"--all", "--canary", "two"}) << 2
                                             << QByteArray("--canary 'two' is no count of switches (0 to 256)");
        QTest::newRow("max failures 0") << (up + QByteArrayList{"--all", "--max-failures", "0"}) << 2
                                        << QByteArray("--max-failures '0' is no count of switches (1 to 256)");
        // The version is 21 digits long, and the message repeats it whole instead of cutting it.
        QTest::newRow("version of 21") << (up + QByteArrayList{"--all", "--target-version", "123456789012345678901"})
                                       << 2 << QByteArray("--target-version '123456789012345678901' is no text");
        // The three escaped bytes are the UTF-8 form of one character, U+2022. It lies above
        // U+00FF and so has no Latin-1 form, although the bytes themselves are valid UTF-8.
        QTest::newRow("version not Latin-1")
            << (up + QByteArrayList{"--all", "--target-version", "2.0\xE2\x80\xA2"}) << 2
            << QByteArray("--target-version has a character that switches cannot store");
        QTest::newRow("fleet option to another command") << QByteArrayList{"discover", "--all"} << 2
                                                         << QByteArray("'discover' takes no --all");
        // No simulator runs in this test, so the same command without --resume ends with code 3,
        // as the next row shows. Code 4 here means that the unreadable journal is what gets
        // reported, not the silent network.
        QTest::newRow("journal to resume from missing")
            << (up + QByteArrayList{"--all", "--product", "QS-2400", "--dry-run", "--resume", PathOf("none.jsonl")})
            << 4 << QByteArray("the journal " + PathOf("none.jsonl") + " cannot be read: No such file or directory");
        // The options are all valid in this row. The run gets as far as discovery and ends with
        // code 3 once the 300 ms have passed without an answer.
        QTest::newRow("nobody answers all") << (up + QByteArrayList{"--all", "--product", "QS-2400", "--dry-run"}) << 3
                                            << QByteArray("no switch answered within 300 ms");
    }
    void refusedOptions() {
        QFETCH(QByteArrayList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
        // One line break in stderr means one message and no usage text after it. Both streams are
        // printed on failure, joined by "|", to show which of them broke the rule.
        QVERIFY2(r.out.isEmpty() && r.err.count('\n') == 1, (r.out + "|" + r.err).constData());
        QVERIFY2(r.err.startsWith("quorwin-cli: ") && r.err.contains(text), r.err.constData());
    }

    // --dry-run over every switch of a product: the plan names each one, its
    // version now, its wave or why it is left alone, reads the journal of
    // --resume, and nothing but discovery reaches a switch (no password is
    // asked for: there is no terminal and none is given).
    void dryRunPlansAndSendsNothing_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("table") << false;
        QTest::newRow("json") << true;
    }
    void dryRunPlansAndSendsNothing() {
        QFETCH(bool, json);
        // Member 3 runs in its loader and, chosen through --all, is expected to be skipped.
        // dryRunNamedAndNoneOfTheProduct() has the opposite case, where the loader is named.
        SwitchConfig loader = kFleet.Member(3);
        loader.loader = true;
        SwitchSimProcess sim;
        // One switch for each reason the plan can give: 1 is plainly due, 2 is already at the
        // target version, 3 is in its loader, 4 is another product, and 5 and 6 are due in spite
        // of their journal records.
        QVERIFY2(sim.Start({kFleet.Member(1), kFleet.Member(2, "QS-2400", "2.0.1"), loader,
                            kFleet.Member(4, "QS-1600P"), kFleet.Member(5), kFleet.Member(6)}),
                 qPrintable(sim.error()));

        const QByteArray image_bytes = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image = WriteFile("dry.bin", image_bytes);
        // The hash is taken over the very bytes written to dry.bin. With any other hash the record
        // for member 5 would not match the image, and its row would pass for the same reason as
        // that of member 6.
        const std::string sha = quorwin::Sha256Hex(reinterpret_cast<const uint8_t*>(image_bytes.constData()),
                                                   static_cast<std::size_t>(image_bytes.size()));
        quorwin::JournalRecord done;
        done.mac = kFleet.Mac(5);
        done.result = quorwin::SwitchResult::Ok;
        done.image_sha256 = sha;
        // Member 6 gets the same "ok" record but with another image's hash, so it says nothing
        // about this image and the switch stays in the plan.
        quorwin::JournalRecord other = done;
        other.mac = kFleet.Mac(6);
        other.image_sha256 = std::string(64, '0');
        // A record cut after 50 characters stands for a line whose writing broke off. The cut also
        // drops the line's own line break, so one is added; without it the record for member 6
        // would run into this line and be lost as well.
        const std::string cut = quorwin::JournalLine(done).substr(0, 50) + "\n";
        const QByteArray journal_text =
            QByteArray::fromStdString(quorwin::JournalLine(done) + cut + quorwin::JournalLine(other));
        const QByteArray journal = WriteFile("dry.jsonl", journal_text);

        QByteArrayList args{"upgrade", "--image",       image,    "--all",    "--product", "QS-2400",
                            "--target-version", "2.0.1", "--canary", "1", "--at-once", "2",
                            "--dry-run", "--resume", journal, "--timeout", "800"};
        if (json) args << "--json";
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 0, (r.out + "|" + r.err).constData());
        // The damaged line is reported by its number, and the run goes on with the records around
        // it instead of ending.
        QVERIFY2(r.err.contains("line 2 is no record and left out"), r.err.constData());
        // 3 to upgrade and 2 skipped make 5. The QS-1600P is in neither count, since --product
        // removed it before the plan was made.
        QCOMPARE(
            LastLine(r.err),
            QByteArray("plan: 3 to upgrade (1 canary one at a time, then 2 at once), 2 skipped; nothing was sent"));

        struct Want {
            const char* ip;
            const char* firmware;
            int wave;  // 0: skipped
            const char* reason;
        };
        const Want want[] = {{"10.77.0.31", "1.0.0", 1, nullptr},
                             {"10.77.0.32", "2.0.1", 0, "already current"},
                             {"10.77.0.33", "1.0.0", 0, "in its loader; name it to upgrade it"},
                             // Its journal says "ok" with this image, it reports 1.0.0 now.
                             {"10.77.0.35", "1.0.0", 2, nullptr},
                             {"10.77.0.36", "1.0.0", 2, nullptr}};
        if (json) {
            // The summary's fields, the run not yet begun, and the wave beside.
            const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
            QCOMPARE(int(rows.size()), 5);
            for (int i = 0; i < 5; ++i) {
                const QJsonObject o = rows.at(i).toObject();
                QCOMPARE(Cell(o, "ip"), QString::fromLatin1(want[i].ip));
                QCOMPARE(Cell(o, "target"), Cell(o, "mac"));  // chosen as one of all: named by its MAC
                QCOMPARE(Cell(o, "product"), QStringLiteral("QS-2400"));
                QCOMPARE(Cell(o, "firmware_before"), QString::fromLatin1(want[i].firmware));
                // Null rather than a copy of the old version: nothing has been upgraded, so there
                // is no version after it.
                QVERIFY(o.value(QLatin1String("firmware_after")).isNull());
                QCOMPARE(Cell(o, "result"), QString::fromLatin1(want[i].wave ? "not done" : "skipped"));
                QCOMPARE(Cell(o, "status"), want[i].wave == 1   ? QStringLiteral("wave 1 (canary)")
                                            : want[i].wave == 2 ? QStringLiteral("wave 2")
                                                                : QString::fromLatin1(want[i].reason));
                // toInt(-1) gives -1 when the field is missing or is not a number, so a skipped
                // row must carry no wave at all. A wave of 0 would fail here.
                QCOMPARE(o.value(QLatin1String("wave")).toInt(-1), want[i].wave ? want[i].wave : -1);
                QCOMPARE(o.value(QLatin1String("canary")).toBool(), want[i].wave == 1);
            }
        } else {
            // trimmed() takes off the last line break, which would otherwise give split() an empty
            // seventh piece. The six lines are the header and five rows.
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(int(lines.size()), 6);
            QVERIFY(lines[0].startsWith("TARGET"));
            for (int i = 0; i < 5; ++i) {
                const QByteArray& line = lines[i + 1];
                QVERIFY2(line.startsWith("02-51-57-00-07-0"), line.constData());  // its MAC
                QVERIFY2(line.contains(want[i].ip), line.constData());
                QVERIFY2(line.contains(want[i].firmware), line.constData());
                // The spaces are the padding of the wave column. endsWith() pins the end of the
                // row too: a wave 2 row that went on with "(canary)" would fail.
                const QByteArray plan = want[i].wave == 0 ? QByteArray("-     skip: ") + want[i].reason
                                        : want[i].wave == 1 ? QByteArray("1     upgrade (canary)")
                                                            : QByteArray("2     upgrade");
                QVERIFY2(line.endsWith(plan), line.constData());
            }
        }
        QCOMPARE(ReadFile(journal), journal_text);  // read, never written

        // The simulator is stopped before its record is read, so no late datagram can arrive after
        // the count.
        sim.Stop();
        QCOMPARE(NonDiscoveryDatagrams(sim), 0);
        // Guards the zero above. An empty record would give zero as well, but it would mean that
        // the switches had seen no traffic, not even discovery.
        QVERIFY(!sim.Record().empty());
    }

    // --product that no switch has, and switches named with --dry-run: the
    // ones not there are "not found", a loader named is upgraded.
    void dryRunNamedAndNoneOfTheProduct() {
        // Member 3 is in its loader again, but this time it is named below, and that is what lets
        // it into the plan.
        SwitchConfig loader = kFleet.Member(3);
        loader.loader = true;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({kFleet.Member(1), loader}), qPrintable(sim.error()));
        // Two bytes are enough for an image here, since both runs are dry and none of it is sent.
        const QByteArray image = WriteFile("named.bin", "fw");
        // QS-2400X is one letter longer than the product these switches report. A comparison that
        // stopped at the end of the shorter name would wrongly match them.
        const CliRun none = RunCli({"upgrade", "--image", image, "--all", "--product", "QS-2400X", "--dry-run",
                                    "--timeout", "800"});
        QCOMPARE(none.code, 3);
        QVERIFY2(none.err.contains("none of the 2 switches that answered within 800 ms is a QS-2400X"),
                 none.err.constData());
        // Three ways of naming: a MAC with colons, an address nobody holds, and the address of a
        // switch that is there. Rows keep this order, and "target" repeats the MAC as it was
        // typed.
        const CliRun named = RunCli({"upgrade", "--image", image, "--dry-run", "--json", "--timeout", "800",
                                     "02:51:57:00:07:03", "10.77.0.99", "10.77.0.31"});
        QVERIFY2(named.code == 0, (named.out + "|" + named.err).constData());
        const QJsonArray rows = QJsonDocument::fromJson(named.out).array();
        QCOMPARE(int(rows.size()), 3);
        QCOMPARE(Cell(rows.at(0).toObject(), "target"), QStringLiteral("02:51:57:00:07:03"));
        QCOMPARE(rows.at(0).toObject().value(QLatin1String("loader")).toBool(), true);
        QCOMPARE(Cell(rows.at(0).toObject(), "result"), QStringLiteral("not done"));
        QCOMPARE(Cell(rows.at(1).toObject(), "result"), QStringLiteral("not found"));
        // The main wave keeps the number 2 even though there is no canary and so no wave 1.
        QCOMPARE(rows.at(2).toObject().value(QLatin1String("wave")).toInt(), 2);
        // Without --at-once the plan is one at a time. A target that is not found gets its own
        // count and does not spoil the exit code, which is 0 above.
        QCOMPARE(LastLine(named.err), QByteArray("plan: 2 to upgrade (one at a time), 1 not found; nothing was sent"));
        sim.Stop();
        // Both runs used this one simulator, so the zero covers the failed selection as well as
        // the plan.
        QCOMPARE(NonDiscoveryDatagrams(sim), 0);
    }

    // Six switches, three at once: every image byte for byte; a refusal, one
    // never back and one back in its loader each on its own row; one TFTP
    // port for every transfer; never more than three in flight, and the
    // fourth started as soon as one of the first three ended.
    void sixSwitchesThreeAtOnce() {
        // A refusal comes in the answer to the trigger, so this switch never gets an image. Its
        // result_text is what the status column must show.
        SwitchConfig refuses = kFleet.Member(2);
        refuses.trigger_result = 255;
        refuses.result_text = "Upgrade refused";
        // Takes the whole image and then stays away, so it is the wait for its return that ends in
        // "Timeout".
        SwitchConfig never_back = kFleet.Member(3);
        never_back.after_image = quorwin::sim::AfterImage::Down;
        // Takes the whole image but comes back in its loader, which must count as a failure
        // although the transfer itself succeeded.
        SwitchConfig loader = kFleet.Member(4);
        loader.after_image = quorwin::sim::AfterImage::Loader;
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(
            StartWithImages(&sim, {kFleet.Member(1), refuses, never_back, loader, kFleet.Member(5), kFleet.Member(6)},
                            &images),
            qPrintable(sim.error()));
        // Large enough for the transfers to overlap: 200000 bytes in TFTP blocks of 512 make 390
        // full blocks and one of 320 bytes, 391 in all.
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 200000));
        QByteArrayList args = UpgradeArgs(WriteFile("six.bin", image)) + QByteArrayList{"--at-once", "3"};
        for (uint8_t i = 1; i <= 6; ++i) args << kFleet.MacText(i);
        const CliRun r = RunCli(args, QByteArray(), 60000);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 1, (r.out + "|" + r.err).constData());

        // The map finds a row by its target but loses the order of the output. That is why the
        // array is parsed once more below to check the order.
        const QMap<QString, QJsonObject> rows = RowsByTarget(r.out);
        QCOMPARE(int(rows.size()), 6);
        struct Want {
            const char* status;
            const char* result;
            const char* after;  // what it reported on its return; "": it did not
        };
        // Indexed by member number less one. Member 4 did report a version after its return,
        // 1.0.0, and still failed; members 2 and 3 reported none.
        const Want want[6] = {{"Upgrade successful", "ok", "2.0.1"},   {"Upgrade refused", "failed", ""},
                              {"Timeout", "failed", ""},               {"Image corrupted", "failed", "1.0.0"},
                              {"Upgrade successful", "ok", "2.0.1"}, {"Upgrade successful", "ok", "2.0.1"}};
        const QJsonArray order = QJsonDocument::fromJson(r.out).array();
        for (uint8_t i = 1; i <= 6; ++i) {
            const QJsonObject o = rows.value(QString::fromLatin1(kFleet.MacText(i)));
            QCOMPARE(Cell(order.at(i - 1).toObject(), "target").toLatin1(), kFleet.MacText(i));  // in the order given
            QCOMPARE(Cell(o, "ip"), QStringLiteral("10.77.0.%1").arg(30 + i));
            QCOMPARE(Cell(o, "status"), QString::fromLatin1(want[i - 1].status));
            QCOMPARE(Cell(o, "result"), QString::fromLatin1(want[i - 1].result));
            QCOMPARE(Cell(o, "firmware_after"), QString::fromLatin1(want[i - 1].after));
            // Cell() gives an empty text for null too, so the comparison above cannot tell null
            // from "". This line demands null exactly where no version was reported.
            QCOMPARE(o.value(QLatin1String("firmware_after")).isNull(), *want[i - 1].after == 0);
        }
        QCOMPARE(LastLine(r.err), QByteArray("6/6 done, 3 failed"));

        sim.Stop();
        // Members 3 and 4 are in the list although they failed: their failures came after a
        // complete transfer, so their stored images must match as well.
        for (uint8_t i : {1, 3, 4, 5, 6}) QVERIFY2(kFleet.Stored(images, i) == image, qPrintable(QString::number(i)));
        QVERIFY(kFleet.Stored(images, 2).isEmpty());
        int tftp = 0;
        for (const auto& d : sim.Record()) {
            if (d.dst_port != 69) continue;
            ++tftp;
            // Transfers to different switches run at the same time from this one source port, so
            // the port alone cannot tell which of them an answer belongs to.
            QCOMPARE(int(d.src_port), 64517);
            QVERIFY(d.dst_ip >= 0x0A4D001Fu && d.dst_ip <= 0x0A4D0024u && d.dst_ip != 0x0A4D0020u);
        }
        // 391 blocks and one write request make 392 datagrams a switch, 1960 for five. It is a
        // lower bound because blocks sent again count too.
        QVERIFY(tftp >= 5 * 392);  // five images of 391 blocks and their write requests

        const auto events = sim.Events();
        // In flight as the switches saw it, in the order of the event record:
        // from its first trigger to its image stored, or its refusal sent.
        std::vector<std::pair<std::size_t, std::size_t>> spans(6, {events.size(), events.size()});
        // Both ends of a span start as events.size(), one past the last index, which stands for
        // "not seen yet".
        for (std::size_t k = 0; k < events.size(); ++k) {
            const auto& e = events[k];
            for (uint8_t i = 1; i <= 6; ++i) {
                if (e.Text("mac") != quorwin::sim::FormatMac(kFleet.Mac(i))) continue;
                auto& [first, last] = spans[i - 1];
                // The check for "not seen yet" keeps the first trigger; one that is sent again
                // must not move the start of the span.
                if (first == events.size() && e.Text("event") == "request" && e.Number("command") == 10) first = k;
                // Limited to member 2 because an answer to a trigger ends the work just for the
                // switch that refuses. For the others the transfer is still to come.
                const bool refusal = e.Text("event") == "sent" && e.Number("command") == 11 && i == 2;
                const bool stored = e.Text("event") == "state" && e.Text("change") == "image";
                if (last == events.size() && (refusal || stored)) last = k;
            }
        }
        // An end still at events.size() was not found, so this also proves that the checks below
        // work on real spans.
        for (const auto& [first, last] : spans) QVERIFY(first < last && last < events.size());
        // The number of spans open at once can rise only where one starts, so looking at the six
        // starts is enough to find the highest. Each span counts itself: with 1, 2 and 3 open the
        // count is 3.
        for (const auto& [start, end] : spans) {
            int together = 0;
            for (const auto& other : spans) together += other.first <= start && start <= other.second;
            QVERIFY2(together <= 3, qPrintable(QString::number(together)));
        }
        // The first three at once, before any image was stored; the fourth
        // only once the refusal freed a lane.
        for (int i = 0; i < 3; ++i) QVERIFY(spans[i].first < std::min(spans[0].second, spans[2].second));
        // Index 1 is the refusing switch. It holds its lane for the shortest time, as no image is
        // sent to it, so its lane is the one the fourth switch takes.
        QVERIFY(spans[3].first > spans[1].second);
    }

    // --target-version: a switch already at it is left alone and never
    // triggered; one that comes back with its old version has failed.
    void targetVersion() {
        // Accepts the image, returns in working order, but still reports 1.0.0. Without a target
        // version to compare with, nothing in this would look like a failure.
        SwitchConfig stuck = kFleet.Member(2);
        stuck.after_image = quorwin::sim::AfterImage::Version;
        stuck.after_image_version = "1.0.0";
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {kFleet.Member(1, "QS-2400", "2.0.1"), stuck, kFleet.Member(3)}, &images),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const CliRun r =
            RunCli(UpgradeArgs(WriteFile("tv.bin", image)) +
                   QByteArrayList{"--all", "--product", "QS-2400", "--target-version", "2.0.1", "--at-once", "2"});
        QVERIFY(r.finished);
        QVERIFY2(r.code == 1, (r.out + "|" + r.err).constData());
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 3);
        // Rows chosen by --all are read by position here, so the test relies on their coming out
        // in member order.
        const QJsonObject current = rows.at(0).toObject(), back_old = rows.at(1).toObject(), ok = rows.at(2).toObject();
        QCOMPARE(Cell(current, "target").toLatin1(), QByteArray("02-51-57-00-07-01"));  // all: named by its MAC
        QCOMPARE(Cell(current, "status"), QStringLiteral("already current"));
        QCOMPARE(Cell(current, "result"), QStringLiteral("skipped"));
        QCOMPARE(Cell(back_old, "status"), QStringLiteral("came back with 1.0.0, expected 2.0.1"));
        QCOMPARE(Cell(back_old, "result"), QStringLiteral("failed"));
        QCOMPARE(Cell(back_old, "firmware_after"), QStringLiteral("1.0.0"));
        QCOMPARE(Cell(ok, "result"), QStringLiteral("ok"));
        // The skipped switch is not part of the 2 in "2/2"; it has a count of its own after the
        // failures.
        QCOMPARE(LastLine(r.err), QByteArray("2/2 done, 1 failed, 1 skipped"));
        sim.Stop();
        QVERIFY(kFleet.TriggersTo(sim.Events(), 1).empty());
        // The image arrived complete, so the failure comes from the version reported afterwards
        // and not from the transfer.
        QCOMPARE(kFleet.Stored(images, 2), image);
    }

    // The journal: a line per switch that parses and agrees with the
    // summary; --resume leaves alone what it shows upgraded with this image
    // and appends the new run's lines.
    void journalAndResume() {
        // Refuses in the first run just so that the second run has one switch left to upgrade.
        SwitchConfig refuses = kFleet.Member(2);
        refuses.trigger_result = 255;
        refuses.result_text = "Upgrade refused";
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image_path = WriteFile("journal.bin", image);
        const QByteArray journal = PathOf("fleet.jsonl");
        // The CLI appends to a journal that exists, so lines left under this name would upset the
        // counts of 4 pieces and 6 line breaks below.
        QFile::remove(QFile::decodeName(journal));
        const QByteArrayList targets{kFleet.MacText(1), kFleet.MacText(2), kFleet.MacText(3)};
        {
            // The block ends this simulator's life before the second one starts with the same
            // members, and so with the same addresses.
            SwitchSimProcess sim;
            QString images;
            QVERIFY2(StartWithImages(&sim, {kFleet.Member(1), refuses, kFleet.Member(3)}, &images),
                     qPrintable(sim.error()));
            const CliRun r = RunCli(UpgradeArgs(image_path) + QByteArrayList{"--at-once", "2", "--journal", journal} +
                                    targets);
            QVERIFY2(r.code == 1, (r.out + "|" + r.err).constData());
            const QList<QByteArray> lines = ReadFile(journal).split('\n');
            QCOMPARE(int(lines.size()), 4);  // three lines, each ending in a line break
            QVERIFY(lines.last().isEmpty());
            const QMap<QString, QJsonObject> rows = RowsByTarget(r.out);
            QStringList seen;
            for (int i = 0; i < 3; ++i) {
                quorwin::JournalRecord rec;
                // Each line is read twice: by the program's own parser, which --resume depends on,
                // and as plain JSON, so that its fields can be compared by name.
                QVERIFY2(quorwin::ParseJournalLine(lines[i].toStdString(), &rec), lines[i].constData());
                const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
                QVERIFY(!line.isEmpty());
                const QString mac = Cell(line, "mac");
                seen << mac;
                QJsonObject row;
                // The row is looked up by MAC because two lanes run at once and the journal need
                // not follow the order of the targets. For the same reason the MACs seen are
                // sorted before they are compared.
                for (const QJsonObject& o : rows) {
                    if (Cell(o, "mac") == mac) row = o;
                }
                QVERIFY2(!row.isEmpty(), qPrintable(mac));
                // These compare JSON values and not texts, so a null firmware_after in the summary
                // must be null in the journal too.
                for (const char* key : {"ip", "product", "firmware_before", "firmware_after", "status", "result"}) {
                    QCOMPARE(line.value(QLatin1String(key)), row.value(QLatin1String(key)));
                }
                QCOMPARE(rec.image_sha256, Sha256Of(image));
                // The times are compared as texts, and equal ones pass, since two switches may end
                // within the same unit of time.
                QVERIFY(i == 0 || Cell(line, "time") >= Cell(QJsonDocument::fromJson(lines[i - 1]).object(), "time"));
            }
            seen.sort();
            QCOMPARE(seen, (QStringList{QStringLiteral("02-51-57-00-07-01"), QStringLiteral("02-51-57-00-07-02"),
                                        QStringLiteral("02-51-57-00-07-03")}));
        }
        // Fresh switches, the refusing one accepting now: only it is upgraded.
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {kFleet.Member(1), kFleet.Member(2), kFleet.Member(3)}, &images),
                 qPrintable(sim.error()));
        // There is no --journal here: the file given to --resume is both read and added to, as the
        // line count at the end shows.
        const CliRun again = RunCli(UpgradeArgs(image_path) + QByteArrayList{"--resume", journal} + targets);
        QVERIFY2(again.code == 0, (again.out + "|" + again.err).constData());
        const QMap<QString, QJsonObject> rows = RowsByTarget(again.out);
        // These switches start afresh at their old version and no --target-version is given, so
        // nothing but the journal can be the reason for skipping them.
        for (uint8_t i : {1, 3}) {
            const QJsonObject o = rows.value(QString::fromLatin1(kFleet.MacText(i)));
            QCOMPARE(Cell(o, "result"), QStringLiteral("skipped"));
            QCOMPARE(Cell(o, "status"), QStringLiteral("upgraded with this image (journal)"));
        }
        QCOMPARE(Cell(rows.value(QString::fromLatin1(kFleet.MacText(2))), "result"), QStringLiteral("ok"));
        QCOMPARE(LastLine(again.err), QByteArray("1/1 done, 0 failed, 2 skipped"));
        // Three lines from the first run and three from this one, so the two skipped switches are
        // journaled as well as the upgraded one.
        QCOMPARE(int(ReadFile(journal).count('\n')), 6);  // the new run's lines appended
        sim.Stop();
        const auto events = sim.Events();
        QVERIFY(kFleet.TriggersTo(events, 1).empty());
        QVERIFY(kFleet.TriggersTo(events, 3).empty());
        QCOMPARE(kFleet.Stored(images, 2), image);
    }

    // A canary that fails: the rest are not started.
    void failingCanary() {
        // The first switch named becomes the canary, so the refusal has to sit on member 1 for the
        // rest to be held back.
        SwitchConfig refuses = kFleet.Member(1);
        refuses.trigger_result = 255;
        refuses.result_text = "Upgrade refused";
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {refuses, kFleet.Member(2), kFleet.Member(3), kFleet.Member(4)}, &images),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        // Three lanes are allowed, yet the canary must run alone. If it shared its start with
        // others, some of them would have been triggered before the refusal was known.
        const CliRun r = RunCli(UpgradeArgs(WriteFile("canary.bin", image)) +
                                QByteArrayList{"--canary", "1", "--at-once", "3", kFleet.MacText(1), kFleet.MacText(2),
                                               kFleet.MacText(3), kFleet.MacText(4)});
        QVERIFY2(r.code == 1, (r.out + "|" + r.err).constData());
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 4);
        QCOMPARE(Cell(rows.at(0).toObject(), "result"), QStringLiteral("failed"));
        for (int i = 1; i < 4; ++i) QCOMPARE(Cell(rows.at(i).toObject(), "result"), QStringLiteral("not done"));
        // Switches held back stay in the total of 4, unlike skipped ones, which are left out of
        // it.
        QCOMPARE(LastLine(r.err), QByteArray("1/4 done, 1 failed, 3 not done"));
        sim.Stop();
        const auto events = sim.Events();
        // "not done" in the summary is checked against the switches themselves: none of the three
        // was even asked to upgrade.
        for (uint8_t i : {2, 3, 4}) QVERIFY(kFleet.TriggersTo(events, i).empty());
    }

    // Two switches whose answers to their triggers leave in the same
    // instant, with the same sequence: each lane takes its own switch's.
    void sameSequenceSameInstant() {
        SwitchConfig a = kFleet.Member(1), b = kFleet.Member(2);
        // With the same delay on both, triggers that arrive together are answered together.
        a.delay_ms = b.delay_ms = 200;
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {a, b}, &images), qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const CliRun r = RunCli(UpgradeArgs(WriteFile("instant.bin", image)) +
                                QByteArrayList{"--at-once", "2", kFleet.MacText(1), kFleet.MacText(2)});
        QVERIFY2(r.code == 0, (r.out + "|" + r.err).constData());
        sim.Stop();
        const auto events = sim.Events();
        const auto ta = kFleet.TriggersTo(events, 1), tb = kFleet.TriggersTo(events, 2);
        QVERIFY(!ta.empty() && !tb.empty());
        // Proves that the case really arose: with equal sequences, the number alone cannot tell a
        // lane whose answer it has received. front() is the first trigger, whatever resends follow
        // it.
        QCOMPARE(ta.front().Number("sequence"), tb.front().Number("sequence"));
        // Triggers less than 100 ms apart with answers held for 200 ms mean that both are
        // outstanding together. If they arrive at 0 and 90 ms, the answers leave at 200 and 290
        // ms.
        QVERIFY(std::llabs(ta.front().Number("ms") - tb.front().Number("ms")) < 100);
        QCOMPARE(kFleet.Stored(images, 1), image);
        QCOMPARE(kFleet.Stored(images, 2), image);
    }

    // Interrupted while two images are on their way and a third switch has
    // not answered its trigger: once, the transfers complete, the two are
    // "not confirmed", the third "not started", the fourth never begins;
    // twice, the transfers are abandoned and their switches named.
    void interrupted_data() {
        QTest::addColumn<bool>("twice");
        QTest::newRow("once") << false;
        QTest::newRow("twice") << true;
    }
    void interrupted() {
        QFETCH(bool, twice);
        SwitchConfig slow1 = kFleet.Member(1), slow2 = kFleet.Member(2), silent = kFleet.Member(3);
        // 400000 bytes are 782 blocks, and at 5 ms each that takes about 3.9 s, long enough for
        // one or two interrupts to fall in the middle of a transfer.
        slow1.tftp_delay_ms = slow2.tftp_delay_ms = 5;  // 800 blocks: some seconds
        silent.wrong_sequence = 1;  // found, but its answers never match a trigger
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {slow1, slow2, silent, kFleet.Member(4)}, &images), qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 400000));
        // Triggers resent every 300 ms: the silent switch is still asked when interrupted.
        QByteArrayList args = UpgradeArgs(WriteFile("interrupted.bin", image));
        // The entry is found by its exact text, so it must stay the same as the one in
        // testsupport::UpgradeArgs.
        args[args.indexOf("100,100,100,100,60")] = "300,100,100,100,60";
        // RunCli() returns when the program has ended. This test needs its pid while it is still
        // running.
        testsupport::CliProcess cli;
        QVERIFY(cli.Start(args + QByteArrayList{"--at-once", "3", kFleet.MacText(1), kFleet.MacText(2),
                                                kFleet.MacText(3), kFleet.MacText(4)}));
        // Both transfers under way (bounded wait).
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            const auto events = sim.Events();
            // Both switches must be in transfer before the signal. One still waiting on its
            // trigger would end as "not started" and not as the rows below expect.
            if (!kFleet.EventsOf(events, 1, "state", "transfer").empty() &&
                !kFleet.EventsOf(events, 2, "state", "transfer").empty())
                break;
            QTest::qWait(20);
        }
        // The loop ends in the same way on success and on running out of time; the clock tells the
        // two apart.
        QVERIFY2(waited.elapsed() < 10000, "the transfers did not begin");
        QVERIFY(::kill(static_cast<pid_t>(cli.pid()), SIGINT) == 0);
        if (twice) {
            // A second SIGINT sent while the first is still pending would merge with it and count
            // as one. 300 ms lets the program act on the first, and is still well inside the 3.9 s
            // of a transfer.
            QTest::qWait(300);
            QVERIFY(::kill(static_cast<pid_t>(cli.pid()), SIGINT) == 0);
        }
        const CliRun r = cli.Finish(30000);
        QVERIFY(r.finished);
        // 130 is the shell's convention for a program ended by SIGINT: 128 plus signal number 2.
        QVERIFY2(r.code == 130, (r.out + "|" + r.err).constData());
        QVERIFY2(r.err.contains("quorwin-cli: interrupted; no other switch is started"), r.err.constData());
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 4);
        // After one interrupt the images go out in full, but nobody waits for the switches to
        // return, so the outcome is open. After two, the transfers themselves are cut off.
        const char* sent = twice ? "abandoned" : "not confirmed";
        QCOMPARE(Cell(rows.at(0).toObject(), "result"), QString::fromLatin1(sent));
        QCOMPARE(Cell(rows.at(1).toObject(), "result"), QString::fromLatin1(sent));
        // "not started" is a switch that was triggered without a matching answer, "not done" one
        // whose turn never came. The fourth had no lane, since the other three held all of them.
        QCOMPARE(Cell(rows.at(2).toObject(), "result"), QStringLiteral("not started"));
        QCOMPARE(Cell(rows.at(3).toObject(), "result"), QStringLiteral("not done"));
        sim.Stop();
        const auto events = sim.Events();
        QVERIFY(kFleet.TriggersTo(events, 4).empty());
        if (twice) {
            // The warning names each switch by address and MAC, because one that has received part
            // of an image may need attention on site.
            QVERIFY2(r.err.contains("interrupted again; transfers abandoned: 10.77.0.31 02-51-57-00-07-01, 10.77.0.32 "
                                    "02-51-57-00-07-02 may be left without working firmware"),
                     r.err.constData());
            // An abandoned transfer counts neither as done nor as failed, and 2, 1 and 1 add up to
            // the 4 switches named.
            QCOMPARE(LastLine(r.err), QByteArray("0/4 done, 0 failed, 2 abandoned, 1 not started, 1 not done"));
            // Confirms from the switches' side that the transfers were really cut off: neither one
            // ever held a whole image.
            QVERIFY(kFleet.EventsOf(events, 1, "state", "image").empty());
            QVERIFY(kFleet.EventsOf(events, 2, "state", "image").empty());
        } else {
            QCOMPARE(LastLine(r.err), QByteArray("0/4 done, 0 failed, 2 not confirmed, 1 not started, 1 not done"));
            QCOMPARE(kFleet.Stored(images, 1), image);  // each transfer in flight completed
            QCOMPARE(kFleet.Stored(images, 2), image);
        }
    }
};

// Supplies main(), which runs the private slots as tests and pairs those ending in _data with
// their namesakes. The .moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestFleetE2e)
#include "tst_fleet_e2e.moc"
