// SPDX-License-Identifier: GPL-3.0-or-later
// The command line on a LAN where another administrator works at the same
// time: a second copy of the program on the same UDP port, in a host
// namespace of its own on the same link ($QUORWIN_HOST2_NS), whose
// switches' replies are broadcast to us too. Each program start draws its
// first request number; a test that needs both hosts to count alike gives
// both --test-first-sequence. The simulator's event record shows that the other host's
// traffic really fell where it matters, so a pass is not luck of timing.
// Only inside scripts/netns-run.
#include <functional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SimEvent;
using quorwin::sim::SwitchConfig;
using testsupport::CliRun;
using testsupport::FarSwitch;
using testsupport::HostLoop;
using testsupport::RunCli;
using testsupport::SwitchSimProcess;

namespace {

constexpr Mac kTarget{0x02, 0x51, 0x57, 0x00, 0x07, 0x01};
constexpr Mac kOther{0x02, 0x51, 0x57, 0x00, 0x07, 0x02};
const std::string kTargetMac = quorwin::sim::FormatMac(kTarget);
const std::string kOtherMac = quorwin::sim::FormatMac(kOther);

QString Host2() { return QString::fromLocal8Bit(qgetenv("QUORWIN_HOST2_NS")); }

// Waits (bounded) until the other host's loop has finished a run with `code`:
// it is at work before ours starts.
bool OtherHostAtWork(HostLoop& loop, int code) {
    for (int i = 0; i < 300; ++i) {
        if (loop.ExitCodes().contains(code)) return true;
        QTest::qWait(50);
    }
    return false;
}

// The first event of a switch that `match` accepts, or nullptr.
const SimEvent* Find(const std::vector<SimEvent>& events, const std::string& mac,
                     const std::function<bool(const SimEvent&)>& match) {
    for (const SimEvent& e : events)
        if (e.Text("mac") == mac && match(e)) return &e;
    return nullptr;
}

QByteArray Describe(const std::vector<SimEvent>& events) {
    QByteArray out;
    for (const SimEvent& e : events)
        if (e.Text("event") != "sent" || e.Text("channel") != "tftp")
            out += QByteArray::fromStdString(quorwin::sim::FormatEventLine(e)) + '\n';
    return out;
}

}  // namespace

class TestOtherHostE2e : public testsupport::CliTestCase {
    Q_OBJECT
private slots:
    void init() {
        CliTestCase::init();  // skips outside the private network
        if (testsupport::InPrivateNetwork())
            QVERIFY2(!Host2().isEmpty(), "scripts/netns-run gave no second host ($QUORWIN_HOST2_NS)");
    }

    // The switch takes its image and never comes back; before its reboot it
    // answers the other host's discoveries, and those broadcast answers reach
    // us while our trigger and transfer are under way. Only an answer to our
    // own rediscovery may count as its return: the row ends "Timeout".
    void upgradeOfASwitchThatNeverReturnsWhileAnotherHostDiscovers() {
        SwitchConfig target = FarSwitch(kTarget, 0x0A4D0015, "pw");  // 10.77.0.21
        target.answer_until_reboot = true;
        target.after_image = quorwin::sim::AfterImage::Down;
        target.tftp_delay_ms = 100;  // a transfer of about 4 s, for the other host's discoveries to fall in
        target.reboot_ms = 300;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({target}, {QStringLiteral("--add-addresses")}), qPrintable(sim.error()));

        HostLoop other;
        QVERIFY2(other.Start(Host2(), {"discover", "--timeout", "250"}, QByteArray(), 400, 60), qPrintable(other.error()));
        QVERIFY2(OtherHostAtWork(other, 0), "the other host's discovery found no switch");

        const std::vector<uint8_t> bytes = quorwin::sim::MakeFirmwareImage("2.0.1", 40 * 512 + 100);
        const QByteArray image(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        const CliRun r = RunCli({"upgrade", "--image", WriteFile("fw.bin", image), "--password-file",
                                 WriteFile("pw.txt", "pw\n"), "--timeout", "1500", "--test-timings",
                                 "1500,300,300,100,10", "--json", QByteArray::fromStdString(kTargetMac)});
        other.Stop();
        sim.Stop();
        const std::vector<SimEvent> events = sim.Events();

        // The other host's discovery was answered between our trigger and the
        // switch's reboot, as broadcasts that reached us.
        const SimEvent* trigger = Find(events, kTargetMac, [](const SimEvent& e) { return e.Text("change") == "trigger"; });
        const SimEvent* stored = Find(events, kTargetMac, [](const SimEvent& e) { return e.Text("change") == "image"; });
        QVERIFY2(trigger && stored, Describe(events).constData());
        // (Our own first discovery may still be taken in the instant of the
        // trigger, so the other host's are counted rather than every one checked.)
        int answered_meanwhile = 0, asked_by_other_host = 0;
        for (const SimEvent& e : events) {
            if (e.Text("mac") != kTargetMac || e.Number("ms") < trigger->Number("ms") ||
                e.Number("ms") > stored->Number("ms"))
                continue;
            if (e.Text("event") == "request" && e.Number("command") == 1 && e.Text("from") == "10.77.0.3:19840")
                ++asked_by_other_host;
            if (e.Text("event") == "sent" && e.Number("command") == 2 && e.Text("to") == "255.255.255.255:19840")
                ++answered_meanwhile;
        }
        QVERIFY2(asked_by_other_host > 0, Describe(events).constData());
        QVERIFY2(answered_meanwhile > 0, Describe(events).constData());
        QVERIFY(Find(events, kTargetMac, [](const SimEvent& e) { return e.Text("change") == "back"; }) == nullptr);

        QVERIFY(r.finished);
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(rows.at(0).toObject().value(QLatin1String("status")).toString(), QStringLiteral("Timeout"));
        QCOMPARE(r.code, 1);
    }

    // Our set carries a wrong password; the moment it reaches our switch the
    // other host sets another switch, whose answer carries our sequence
    // number (both programs made to count from 0) and arrives first. Only our
    // switch's answer is ours: its refusal is printed, exit status 1.
    void setRefusedWhileAnotherHostSetsAnotherSwitch() {
        SwitchConfig target = FarSwitch(kTarget, 0x0A4D000B, "secret");
        target.delay_ms = 2500;  // our switch answers late: the other answer comes first
        SwitchConfig other_switch = FarSwitch(kOther, 0x0A4D000C, "pb");
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({target, other_switch}), qPrintable(sim.error()));

        testsupport::CliProcess ours;
        QVERIFY(ours.Start({"set", QByteArray::fromStdString(kTargetMac), "--name", "renamed", "--timeout", "4000",
                            "--reply-timeout", "5000", "--test-first-sequence", "0"},
                           "wrong"));
        auto our_set = [](const SimEvent& e) {
            return e.Text("event") == "request" && e.Number("command") == 3 && e.Text("from") == "10.77.0.1:19840";
        };
        for (int i = 0; i < 200 && !Find(sim.Events(), kTargetMac, our_set); ++i) QTest::qWait(25);
        // Started only now, so that no answer of its moves our counter before our set leaves.
        HostLoop other;
        QVERIFY2(other.Start(Host2(),
                             {"set", QByteArray::fromStdString(kOtherMac), "--location", "host 2",
                              "--test-first-sequence", "0"},
                             "pb", 1, 20),
                 qPrintable(other.error()));
        const CliRun r = ours.Finish(15000);
        // Our switch's late answer goes out even when the command did not wait for it.
        auto refused = [](const SimEvent& e) { return e.Text("event") == "sent" && e.Number("command") == 4; };
        for (int i = 0; i < 100 && !Find(sim.Events(), kTargetMac, refused); ++i) QTest::qWait(50);
        other.Stop();
        QCOMPARE(other.ExitCodes(), QList<int>{0});
        sim.Stop();
        const std::vector<SimEvent> events = sim.Events();

        // Our request, its refusal, and in between the other switch's answer
        // with our sequence number.
        const SimEvent* request = Find(events, kTargetMac, our_set);
        QVERIFY2(request, Describe(events).constData());
        const int64_t sequence = request->Number("sequence");
        const SimEvent* refusal = Find(events, kTargetMac, [&](const SimEvent& e) {
            return e.Text("event") == "sent" && e.Number("command") == 4 && e.Number("sequence") == sequence;
        });
        QVERIFY2(refusal && refusal->Number("result") == 2, Describe(events).constData());
        const SimEvent* foreign = Find(events, kOtherMac, [&](const SimEvent& e) {
            return e.Text("event") == "sent" && e.Number("command") == 4 && e.Number("result") == 0 &&
                   e.Number("sequence") == sequence && e.Number("ms") >= request->Number("ms") &&
                   e.Number("ms") < refusal->Number("ms");
        });
        QVERIFY2(foreign, Describe(events).constData());
        QVERIFY(Find(events, kTargetMac, [](const SimEvent& e) { return e.Text("event") == "state"; }) == nullptr);

        QVERIFY(r.finished);
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QVERIFY2(r.err.contains("Password error!"), r.err.constData());
        QCOMPARE(r.code, 1);
    }

    // Two administrators upgrade the same switch at the same moment, the
    // other host with the right password, we with a wrong one. The switch
    // answers late, so both triggers are out before either answer comes;
    // an answer names only the switch and the number, and the numbers each
    // program start drew keep the other's acceptance from being taken as
    // ours. We end with the switch's refusal and send no image; the other
    // host's image is the one the switch stores.
    void twoHostsUpgradeOneSwitchOnlyTheRightPasswordWrites() {
        SwitchConfig target = FarSwitch(kTarget, 0x0A4D0016, "pw");  // 10.77.0.22
        target.delay_ms = 800;
        target.answer_until_reboot = true;  // the later discovery still finds it
        target.reboot_ms = 300;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({target}, {QStringLiteral("--add-addresses")}), qPrintable(sim.error()));

        const std::vector<uint8_t> theirs = quorwin::sim::MakeFirmwareImage("2.0.1", 20 * 512 + 100);
        const std::vector<uint8_t> ours = quorwin::sim::MakeFirmwareImage("2.0.2", 12 * 512 + 7);
        auto bytes = [](const std::vector<uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
        };
        const QByteArrayList common{"--timeout", "1500", "--test-timings", "1500,300,300,100,40", "--json",
                                    QByteArray::fromStdString(kTargetMac)};
        HostLoop other;
        QVERIFY2(other.Start(Host2(),
                             QByteArrayList{"upgrade", "--image", WriteFile("theirs.bin", bytes(theirs)),
                                            "--password-file", WriteFile("right.txt", "pw\n")} +
                                 common,
                             QByteArray(), 1, 40),
                 qPrintable(other.error()));
        const CliRun r = RunCli(QByteArrayList{"upgrade", "--image", WriteFile("ours.bin", bytes(ours)),
                                               "--password-file", WriteFile("wrong.txt", "nope\n")} +
                                common);
        for (int i = 0; i < 400 && other.ExitCodes().isEmpty(); ++i) QTest::qWait(50);
        const QList<int> other_codes = other.ExitCodes();
        other.Stop();
        sim.Stop();
        const std::vector<SimEvent> events = sim.Events();

        auto trigger_from = [&](const char* host) {
            return Find(events, kTargetMac, [host](const SimEvent& e) {
                return e.Text("event") == "request" && e.Number("command") == 10 &&
                       e.Text("from").rfind(host, 0) == 0;
            });
        };
        const SimEvent* our_trigger = trigger_from("10.77.0.1:");
        const SimEvent* their_trigger = trigger_from("10.77.0.3:");
        QVERIFY2(our_trigger && their_trigger, Describe(events).constData());
        // Drawn, two starts meet once in 65,536; counted from a fixed number, always.
        QVERIFY2(our_trigger->Number("sequence") != their_trigger->Number("sequence"), Describe(events).constData());

        // Ours: refused, its own refusal told, no write request.
        QVERIFY(r.finished);
        QCOMPARE(r.code, 1);
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 1);
        QVERIFY2(rows.at(0).toObject().value(QLatin1String("result")).toString() != QStringLiteral("ok"), r.out.constData());
        QCOMPARE(rows.at(0).toObject().value(QLatin1String("status")).toString(), QStringLiteral("Password error!"));
        QVERIFY2(Find(events, kTargetMac,
                      [](const SimEvent& e) {
                          return e.Text("change") == "transfer" && e.Text("from").rfind("10.77.0.1:", 0) == 0;
                      }) == nullptr,
                 Describe(events).constData());

        // Theirs: the one image the switch stored, and its run succeeded.
        int stored = 0;
        for (const SimEvent& e : events) {
            if (e.Text("mac") != kTargetMac || e.Text("change") != "image") continue;
            ++stored;
            QCOMPARE(e.Number("size"), int64_t(theirs.size()));
        }
        QVERIFY2(stored == 1, Describe(events).constData());
        QCOMPARE(other_codes, QList<int>{0});
    }
};

QTEST_MAIN(TestOtherHostE2e)
#include "tst_other_host_e2e.moc"
