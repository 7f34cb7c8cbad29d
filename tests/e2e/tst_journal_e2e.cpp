// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli's upgrade journal against simulated switches: the image a
// switch gets is the one its journal line names, a journal that stops taking
// lines stops the run, and the journal is never written through a link. Only
// inside scripts/netns-run.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QElapsedTimer>
#include <QTest>

#include "operations/sha256.h"
#include "operations/upgrade_journal.h"
#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SimEvent;
using quorwin::sim::SwitchConfig;
using testsupport::Bytes;
using testsupport::CliProcess;
using testsupport::CliRun;
using testsupport::SwitchSimProcess;

namespace {

Mac JournalMac(uint8_t last) { return Mac{0x02, 0x51, 0x57, 0x00, 0x09, last}; }
QByteArray MacText(uint8_t last) { return QByteArray::fromStdString(quorwin::sim::FormatMac(JournalMac(last))); }

// Switch `last` at 10.77.0.(30 + last), password "pw".
SwitchConfig Member(uint8_t last, const char* firmware = "1.0.0") {
    SwitchConfig s = testsupport::FarSwitch(JournalMac(last), 0x0A4D001Eu + last, "pw");
    s.product_name = "QS-2400";
    s.firmware_version = firmware;
    s.reboot_ms = 300;
    return s;
}

std::string Sha256Of(const QByteArray& bytes) {
    return quorwin::Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()));
}

// The events of one switch of a kind ("state" with its change, or "request"
// with its command).
std::vector<SimEvent> EventsOf(const std::vector<SimEvent>& all, uint8_t last, const char* event,
                               const char* change = nullptr, int command = -1) {
    std::vector<SimEvent> out;
    for (const SimEvent& e : all) {
        if (e.Text("mac") != quorwin::sim::FormatMac(JournalMac(last)) || e.Text("event") != event) continue;
        if (change && e.Text("change") != change) continue;
        if (command >= 0 && e.Number("command") != command) continue;
        out.push_back(e);
    }
    return out;
}
bool Triggered(const std::vector<SimEvent>& all, uint8_t last) {
    return !EventsOf(all, last, "request", nullptr, 10).empty();
}

// The summary's "result" by the switch's MAC as the summary writes it.
QMap<QString, QString> ResultsByMac(const QByteArray& out) {
    QMap<QString, QString> results;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = v.toObject();
        results.insert(o.value(QLatin1String("mac")).toString(), o.value(QLatin1String("result")).toString());
    }
    return results;
}

QString Dashed(uint8_t last) { return QString::fromLatin1(MacText(last)).replace(QLatin1Char(':'), QLatin1Char('-')); }

QByteArray LastLine(const QByteArray& text) { return text.trimmed().split('\n').last(); }

}  // namespace

class TestJournalE2e : public testsupport::CliTestCase {
    Q_OBJECT
private:
    QByteArrayList UpgradeArgs(const QByteArray& image, const QByteArray& journal) {
        return {"upgrade",       "--image",        image, "--password-file", WriteFile("pw.txt", "pw\n"),
                "--timeout",     "800",            "--test-timings", "100,100,100,100,60",
                "--json",        "--journal",      journal};
    }

private slots:
    // The image file rewritten while the first of two switches is being
    // written: both get the bytes as they were when the run began, the ones
    // whose digest each journal line names.
    void imageRewrittenUnderTheRun() {
        SwitchConfig slow = Member(1);
        slow.tftp_delay_ms = 5;  // 782 blocks: some seconds
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({slow, Member(2)}, {QStringLiteral("--add-addresses")}), qPrintable(sim.error()));
        const QByteArray first = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 400000));
        const QByteArray second = Bytes(quorwin::sim::MakeFirmwareImage("3.0.0", 400000));
        QVERIFY(first != second);
        const QByteArray image = WriteFile("rewritten.bin", first);
        const QByteArray journal = PathOf("rewritten.jsonl");
        CliProcess cli;
        QVERIFY(cli.Start(UpgradeArgs(image, journal) + QByteArrayList{MacText(1), MacText(2)}));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && EventsOf(sim.Events(), 1, "state", "transfer").empty()) QTest::qWait(20);
        QVERIFY2(waited.elapsed() < 10000, "the first transfer did not begin");
        {
            QFile f(QFile::decodeName(image));  // the same file, its bytes replaced
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(second), qint64(second.size()));
        }
        const CliRun r = cli.Finish(60000);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 0, (r.out + "|" + r.err).constData());
        sim.Stop();
        const auto events = sim.Events();
        for (uint8_t i : {1, 2}) {
            const auto stored = EventsOf(events, i, "state", "image");
            QCOMPARE(int(stored.size()), 1);
            QCOMPARE(stored.front().Text("sha256"), Sha256Of(first));
            QCOMPARE(stored.front().Number("size"), int64_t{first.size()});
        }
        const QList<QByteArray> lines = ReadFile(journal).trimmed().split('\n');
        QCOMPARE(int(lines.size()), 2);
        for (const QByteArray& line : lines) {
            quorwin::JournalRecord rec;
            QVERIFY2(quorwin::ParseJournalLine(line.toStdString(), &rec), line.constData());
            QCOMPARE(rec.result, quorwin::SwitchResult::Ok);
            QCOMPARE(rec.image_sha256, Sha256Of(first));
        }
    }

    // A journal that stops taking lines (a file that may grow no more, as on
    // a full disk): from the first line it does not take, no switch is
    // started, the one under way finishes, and the run fails naming the file.
    void journalThatStopsTakingLines_data() {
        QTest::addColumn<QByteArray>("firmware1");  // switch 1's version now
        QTest::addColumn<int>("reboot2_ms");
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QStringList>("results");  // of switches 1, 2, 3
        QTest::addColumn<QList<bool>>("triggered");
        // Switch 2 still on its way back when switch 1 is back.
        QTest::newRow("a switch's line")
            << QByteArray("1.0.0") << 1500 << QByteArrayList{"--at-once", "2", MacText(1), MacText(2), MacText(3)}
            << QStringList{QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("not done")}
            << QList<bool>{true, true, false};
        QTest::newRow("the line of a switch left alone")
            << QByteArray("2.0.1") << 300
            << QByteArrayList{"--all", "--product", "QS-2400", "--target-version", "2.0.1", "--at-once", "2"}
            << QStringList{QStringLiteral("skipped"), QStringLiteral("not done"), QStringLiteral("not done")}
            << QList<bool>{false, false, false};
    }
    void journalThatStopsTakingLines() {
        QFETCH(QByteArray, firmware1);
        QFETCH(int, reboot2_ms);
        QFETCH(QByteArrayList, args);
        QFETCH(QStringList, results);
        QFETCH(QList<bool>, triggered);
        SwitchConfig second = Member(2);
        second.reboot_ms = reboot2_ms;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1, firmware1.constData()), second, Member(3)}, {QStringLiteral("--add-addresses")}),
                 qPrintable(sim.error()));
        const QByteArray image = WriteFile("full.bin", Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000)));
        // An earlier run's line; the file may not grow past it.
        quorwin::JournalRecord earlier;
        earlier.mac = JournalMac(9);
        earlier.image_sha256 = std::string(64, '0');
        const QByteArray before = QByteArray::fromStdString(quorwin::JournalLine(earlier));
        const QByteArray journal = WriteFile("full.jsonl", before);
        CliProcess cli;
        cli.LimitFileSize(before.size());
        QVERIFY(cli.Start(UpgradeArgs(image, journal) + args));
        const CliRun r = cli.Finish(60000);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 4, (r.out + "|" + r.err).constData());
        QVERIFY2(LastLine(r.err).startsWith("quorwin-cli: the journal " + journal + " did not take every line"),
                 r.err.constData());
        const QMap<QString, QString> by_mac = ResultsByMac(r.out);
        QCOMPARE(int(by_mac.size()), 3);
        for (uint8_t i = 1; i <= 3; ++i) QCOMPARE(by_mac.value(Dashed(i)), results[i - 1]);
        QCOMPARE(ReadFile(journal), before);
        sim.Stop();
        const auto events = sim.Events();
        for (uint8_t i = 1; i <= 3; ++i) {
            QVERIFY2(Triggered(events, i) == triggered[i - 1], qPrintable(QString::number(i)));
            // Every switch started got its whole image.
            QCOMPARE(int(EventsOf(events, i, "state", "image").size()), triggered[i - 1] ? 1 : 0);
        }
    }

    // --journal naming a symbolic link (another user may plant one in a
    // shared folder, pointing at a file of the administrator's): refused
    // before any switch is asked, and the file it points at left alone.
    void journalThroughALink() {
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1)}, {QStringLiteral("--add-addresses")}), qPrintable(sim.error()));
        const QByteArray owned = WriteFile("owned.txt", "the administrator's\n");
        const QByteArray link = PathOf("link.jsonl");
        QVERIFY(QFile::link(QFile::decodeName(owned), QFile::decodeName(link)));
        const QByteArray image = WriteFile("link.bin", Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000)));
        const CliRun r = testsupport::RunCli(UpgradeArgs(image, link) + QByteArrayList{MacText(1)});
        QVERIFY(r.finished);
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.startsWith("quorwin-cli: the journal " + link + " cannot be written: it is a symbolic link"),
                 r.err.constData());
        QVERIFY(r.out.isEmpty());
        QCOMPARE(ReadFile(owned), QByteArray("the administrator's\n"));
        sim.Stop();
        QVERIFY(sim.Record().empty());
    }

    // Without a digest from libcrypto no journal line can name the image:
    // the run ends before any switch is asked, and says why.
    void journalNeedsTheImagesDigest() {
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1)}, {QStringLiteral("--add-addresses")}), qPrintable(sim.error()));
        const QByteArray conf = WriteFile("no-provider.cnf",
                                          "openssl_conf = init\n[init]\nalg_section = evp\n"
                                          "[evp]\ndefault_properties = provider=quorwin-none\n");
        const QByteArray image = WriteFile("digest.bin", Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000)));
        const QByteArray journal = PathOf("digest.jsonl");
        qputenv("OPENSSL_CONF", conf);
        const CliRun r = testsupport::RunCli(UpgradeArgs(image, journal) + QByteArrayList{MacText(1)});
        qunsetenv("OPENSSL_CONF");
        QVERIFY(r.finished);
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.startsWith("quorwin-cli: " + image + ": SHA-256: "), r.err.constData());
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(QFile::decodeName(journal)));
        sim.Stop();
        QVERIFY(sim.Record().empty());
    }
};

QTEST_MAIN(TestJournalE2e)
#include "tst_journal_e2e.moc"
