// quorwin-cli upgrading a fleet against simulated switches in the far
// namespace: which switches it takes and leaves alone, the plan it prints
// before acting, what reaches the switches, its journal and summary. Only
// inside scripts/netns-run.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "protocol/sha256.h"
#include "protocol/upgrade_journal.h"
#include "support/cli_process.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SwitchConfig;
using testsupport::CliRun;
using testsupport::FarSwitch;
using testsupport::RunCli;
using testsupport::SwitchSimProcess;

namespace {

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

Mac FleetMac(uint8_t last) { return Mac{0x02, 0x51, 0x57, 0x00, 0x07, last}; }

// Switch `last` of the fleet at 10.77.0.(30 + last), password "pw".
SwitchConfig Member(uint8_t last, const char* product = "QS-2400", const char* firmware = "1.0.0") {
    SwitchConfig s = FarSwitch(FleetMac(last), 0x0A4D001Eu + last, "pw");
    s.product_name = product;
    s.firmware_version = firmware;
    s.reboot_ms = 300;
    return s;
}

QString Cell(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// The datagrams other than discovery broadcasts that reached the switches.
int NonDiscoveryDatagrams(const SwitchSimProcess& sim) {
    int n = 0;
    for (const auto& d : sim.Record()) {
        const bool discovery = d.dst_port == 19842 && d.bytes.size() >= 14 && d.bytes[13] == 1;
        if (!discovery) ++n;
    }
    return n;
}

QByteArray LastLine(const QByteArray& text) { return text.trimmed().split('\n').last(); }

}  // namespace

class TestFleetE2e : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QByteArray WriteFile(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return QByteArray();
        return QFile::encodeName(path);
    }
    QByteArray PathOf(const char* name) const { return QFile::encodeName(m_dir.filePath(QString::fromLatin1(name))); }
    QByteArray ReadFile(const QByteArray& path) const {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(testsupport::BinDir() + QStringLiteral("/quorwin-cli")),
                 "build quorwin-cli (it is built with this test)");
    }
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
    }

    // Options that are refused before any switch is asked.
    void refusedOptions_data() {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        const QByteArray image = WriteFile("refused.bin", "fw");
        const QByteArrayList up{"upgrade", "--timeout", "300", "--image", image};
        QTest::newRow("all and a target") << (up + QByteArrayList{"--all", "10.77.0.31"}) << 2
                                          << QByteArray("takes --all or the switches named, not both ('10.77.0.31')");
        QTest::newRow("product without all") << (up + QByteArrayList{"--product", "QS-2400", "10.77.0.31"}) << 2
                                             << QByteArray("--product narrows --all");
        QTest::newRow("at once 0") << (up + QByteArrayList{"--all", "--at-once", "0"}) << 2
                                   << QByteArray("--at-once '0' is no count of switches (1 to 256)");
        QTest::newRow("at once 257") << (up + QByteArrayList{"--all", "--at-once", "257"}) << 2
                                     << QByteArray("--at-once '257' is no count of switches (1 to 256)");
        QTest::newRow("canary not a number") << (up + QByteArrayList{"--all", "--canary", "two"}) << 2
                                             << QByteArray("--canary 'two' is no count of switches (0 to 256)");
        QTest::newRow("max failures 0") << (up + QByteArrayList{"--all", "--max-failures", "0"}) << 2
                                        << QByteArray("--max-failures '0' is no count of switches (1 to 256)");
        QTest::newRow("version of 21") << (up + QByteArrayList{"--all", "--target-version", "123456789012345678901"})
                                       << 2 << QByteArray("--target-version '123456789012345678901' is no text");
        QTest::newRow("version not Latin-1")
            << (up + QByteArrayList{"--all", "--target-version", "2.0\xE2\x80\xA2"}) << 2
            << QByteArray("--target-version has a character that switches cannot store");
        QTest::newRow("fleet option to another command") << QByteArrayList{"discover", "--all"} << 2
                                                         << QByteArray("'discover' takes no --all");
        QTest::newRow("journal to resume from missing")
            << (up + QByteArrayList{"--all", "--dry-run", "--resume", PathOf("none.jsonl")}) << 4
            << QByteArray("the journal " + PathOf("none.jsonl") + " cannot be read: No such file or directory");
        QTest::newRow("nobody answers all") << (up + QByteArrayList{"--all", "--dry-run"}) << 3
                                            << QByteArray("no switch answered within 300 ms");
    }
    void refusedOptions() {
        QFETCH(QByteArrayList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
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
        SwitchConfig loader = Member(3);
        loader.loader = true;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1), Member(2, "QS-2400", "2.0.1"), loader, Member(4, "QS-1600P"), Member(5),
                            Member(6)}),
                 qPrintable(sim.error()));

        const QByteArray image_bytes = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image = WriteFile("dry.bin", image_bytes);
        const std::string sha = quorwin::Sha256Hex(reinterpret_cast<const uint8_t*>(image_bytes.constData()),
                                                   static_cast<std::size_t>(image_bytes.size()));
        quorwin::JournalRecord done;
        done.mac = FleetMac(5);
        done.result = quorwin::SwitchResult::Ok;
        done.image_sha256 = sha;
        quorwin::JournalRecord other = done;
        other.mac = FleetMac(6);
        other.image_sha256 = std::string(64, '0');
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
        QVERIFY2(r.err.contains("line 2 is no record and left out"), r.err.constData());
        QCOMPARE(LastLine(r.err),
                 QByteArray("plan: 2 to upgrade (1 canary one at a time, then 2 at once), 3 skipped; nothing was sent"));

        struct Want {
            const char* ip;
            const char* firmware;
            int wave;  // 0: skipped
            const char* reason;
        };
        const Want want[] = {{"10.77.0.31", "1.0.0", 1, nullptr},
                             {"10.77.0.32", "2.0.1", 0, "already current"},
                             {"10.77.0.33", "1.0.0", 0, "in its loader; name it to upgrade it"},
                             {"10.77.0.35", "1.0.0", 0, "upgraded with this image (journal)"},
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
                QVERIFY(o.value(QLatin1String("firmware_after")).isNull());
                QCOMPARE(Cell(o, "result"), QString::fromLatin1(want[i].wave ? "not done" : "skipped"));
                QCOMPARE(Cell(o, "status"), want[i].wave == 1   ? QStringLiteral("wave 1 (canary)")
                                            : want[i].wave == 2 ? QStringLiteral("wave 2")
                                                                : QString::fromLatin1(want[i].reason));
                QCOMPARE(o.value(QLatin1String("wave")).toInt(-1), want[i].wave ? want[i].wave : -1);
                QCOMPARE(o.value(QLatin1String("canary")).toBool(), want[i].wave == 1);
            }
        } else {
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            QCOMPARE(int(lines.size()), 6);
            QVERIFY(lines[0].startsWith("TARGET"));
            for (int i = 0; i < 5; ++i) {
                const QByteArray& line = lines[i + 1];
                QVERIFY2(line.startsWith("02-51-57-00-07-0"), line.constData());  // its MAC
                QVERIFY2(line.contains(want[i].ip), line.constData());
                QVERIFY2(line.contains(want[i].firmware), line.constData());
                const QByteArray plan = want[i].wave == 0 ? QByteArray("-     skip: ") + want[i].reason
                                        : want[i].wave == 1 ? QByteArray("1     upgrade (canary)")
                                                            : QByteArray("2     upgrade");
                QVERIFY2(line.endsWith(plan), line.constData());
            }
        }
        QCOMPARE(ReadFile(journal), journal_text);  // read, never written

        sim.Stop();
        QCOMPARE(NonDiscoveryDatagrams(sim), 0);
        QVERIFY(!sim.Record().empty());
    }

    // --product that no switch has, and switches named with --dry-run: the
    // ones not there are "not found", a loader named is upgraded.
    void dryRunNamedAndNoneOfTheProduct() {
        SwitchConfig loader = Member(3);
        loader.loader = true;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1), loader}), qPrintable(sim.error()));
        const QByteArray image = WriteFile("named.bin", "fw");
        const CliRun none = RunCli({"upgrade", "--image", image, "--all", "--product", "QS-2400X", "--dry-run",
                                    "--timeout", "800"});
        QCOMPARE(none.code, 3);
        QVERIFY2(none.err.contains("none of the 2 switches that answered within 800 ms is a QS-2400X"),
                 none.err.constData());
        const CliRun named = RunCli({"upgrade", "--image", image, "--dry-run", "--json", "--timeout", "800",
                                     "02:51:57:00:07:03", "10.77.0.99", "10.77.0.31"});
        QVERIFY2(named.code == 0, (named.out + "|" + named.err).constData());
        const QJsonArray rows = QJsonDocument::fromJson(named.out).array();
        QCOMPARE(int(rows.size()), 3);
        QCOMPARE(Cell(rows.at(0).toObject(), "target"), QStringLiteral("02:51:57:00:07:03"));
        QCOMPARE(rows.at(0).toObject().value(QLatin1String("loader")).toBool(), true);
        QCOMPARE(Cell(rows.at(0).toObject(), "result"), QStringLiteral("not done"));
        QCOMPARE(Cell(rows.at(1).toObject(), "result"), QStringLiteral("not found"));
        QCOMPARE(rows.at(2).toObject().value(QLatin1String("wave")).toInt(), 2);
        QCOMPARE(LastLine(named.err), QByteArray("plan: 2 to upgrade (one at a time), 1 not found; nothing was sent"));
        sim.Stop();
        QCOMPARE(NonDiscoveryDatagrams(sim), 0);
    }
};

QTEST_MAIN(TestFleetE2e)
#include "tst_fleet_e2e.moc"
