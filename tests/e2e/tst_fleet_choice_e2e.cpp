// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli choosing the switches of a fleet upgrade, against simulated
// switches in the far namespace: a switch that comes back with the version
// it had, a resumed run that takes every switch its journal shows
// unfinished, more switches answering than one run can list, versions
// compared as numbers, and one product's image kept from the others. Only
// inside scripts/netns-run.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <string>

#include "operations/upgrade_journal.h"
#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/fleet_e2e.h"
#include "support/switchsim_process.h"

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

const testsupport::FleetGroup kFleet{0x0C};

// A switch as the command line names it when it chose it: by its MAC.
QString Chosen(uint8_t last) {
    return QString::fromLatin1(kFleet.MacText(last)).replace(QLatin1Char(':'), QLatin1Char('-'));
}

quorwin::JournalRecord Record(uint8_t last, quorwin::SwitchResult result, const std::string& sha,
                              const char* product = "QS-2400") {
    quorwin::JournalRecord r;
    r.mac = kFleet.Mac(last);
    r.product = product;
    r.result = result;
    r.image_sha256 = sha;
    return r;
}

// The last record of a switch in the journal file; NotDone when it has none.
quorwin::SwitchResult LastResult(const QByteArray& path, uint8_t last) {
    quorwin::JournalContents journal;
    std::string error;
    quorwin::SwitchResult result = quorwin::SwitchResult::NotDone;
    if (!quorwin::ReadJournal(path.toStdString(), &journal, &error)) return result;
    for (const quorwin::JournalRecord& r : journal.records) {
        if (r.mac == kFleet.Mac(last)) result = r.result;
    }
    return result;
}

}  // namespace

class TestFleetChoiceE2e : public testsupport::CliTestCase {
    Q_OBJECT
private:
    QByteArrayList UpgradeArgs(const QByteArray& image) {
        return testsupport::UpgradeArgs(image, WriteFile("pw.txt", "pw\n"));
    }
    QByteArray Journal(const char* name, const std::vector<quorwin::JournalRecord>& records) {
        std::string text;
        for (const quorwin::JournalRecord& r : records) text += quorwin::JournalLine(r);
        return WriteFile(name, QByteArray::fromStdString(text));
    }

private slots:
    // A switch that comes back "Upgrade successful" with the version it had:
    // "unchanged", a failure, journalled so that --resume takes it again;
    // "ok" when a reflash of the same version is meant.
    void unchangedVersion_data() {
        QTest::addColumn<bool>("reflash");
        QTest::newRow("not meant") << false;
        QTest::newRow("reflash meant") << true;
    }
    void unchangedVersion() {
        QFETCH(bool, reflash);
        SwitchConfig same = kFleet.Member(1);
        same.after_image = quorwin::sim::AfterImage::Version;
        same.after_image_version = "1.0.0";
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image_path = WriteFile("same.bin", image);
        const QByteArray journal = PathOf("same.jsonl");
        QFile::remove(QFile::decodeName(journal));
        {
            SwitchSimProcess sim;
            QString images;
            QVERIFY2(StartWithImages(&sim, {same}, &images), qPrintable(sim.error()));
            QByteArrayList args = UpgradeArgs(image_path) + QByteArrayList{"--journal", journal, kFleet.MacText(1)};
            if (reflash) args << "--reflash-same-version";
            const CliRun r = RunCli(args);
            QVERIFY(r.finished);
            QVERIFY2(r.code == (reflash ? 0 : 1), (r.out + "|" + r.err).constData());
            const QJsonObject row = QJsonDocument::fromJson(r.out).array().at(0).toObject();
            QCOMPARE(Cell(row, "status"), QStringLiteral("Upgrade successful"));  // the window's text
            QCOMPARE(Cell(row, "firmware_after"), QStringLiteral("1.0.0"));
            QCOMPARE(Cell(row, "result"), reflash ? QStringLiteral("ok") : QStringLiteral("unchanged"));
            QCOMPARE(LastLine(r.err), reflash ? QByteArray("1/1 done, 0 failed") : QByteArray("1/1 done, 1 failed"));
            QCOMPARE(LastResult(journal, 1),
                     reflash ? quorwin::SwitchResult::Ok : quorwin::SwitchResult::Unchanged);
            sim.Stop();
            QCOMPARE(kFleet.Stored(images, 1), image);
        }
        // Resumed: taken again unless the reflash was meant.
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({same}), qPrintable(sim.error()));
        const CliRun plan = RunCli({"upgrade", "--image", image_path, "--resume", journal, "--dry-run", "--json",
                                    "--timeout", "800", kFleet.MacText(1)});
        QVERIFY2(plan.code == 0, (plan.out + "|" + plan.err).constData());
        const QJsonObject row = QJsonDocument::fromJson(plan.out).array().at(0).toObject();
        QCOMPARE(Cell(row, "result"), reflash ? QStringLiteral("skipped") : QStringLiteral("not done"));
    }

    // --target-version: what a switch reports now decides, whatever the
    // journal of --resume says; numbers compare as numbers.
    void targetVersionOverTheJournal() {
        const QByteArray image = WriteFile("over.bin", Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000)));
        const std::string sha = Sha256Of(ReadFile(image));
        using quorwin::SwitchResult;
        const QByteArray journal = Journal("over.jsonl", {Record(1, SwitchResult::Ok, sha),  // set back since
                                                          Record(2, SwitchResult::Failed, sha),
                                                          Record(3, SwitchResult::Failed, sha)});
        SwitchSimProcess sim;
        QVERIFY2(
            sim.Start({kFleet.Member(1), kFleet.Member(2, "QS-2400", "2.0.1"), kFleet.Member(3, "QS-2400", "2.1.0")}),
            qPrintable(sim.error()));
        const CliRun plan = RunCli({"upgrade", "--image", image, "--all", "--product", "QS-2400", "--target-version",
                                    "2.0.1", "--resume", journal, "--dry-run", "--json", "--timeout", "800"});
        QVERIFY2(plan.code == 0, (plan.out + "|" + plan.err).constData());
        const QMap<QString, QJsonObject> rows = RowsByTarget(plan.out);
        QCOMPARE(int(rows.size()), 3);
        QCOMPARE(Cell(rows.value(Chosen(1)), "status"), QStringLiteral("wave 1"));
        QCOMPARE(Cell(rows.value(Chosen(2)), "status"), QStringLiteral("already current"));
        QCOMPARE(Cell(rows.value(Chosen(3)), "status"), QStringLiteral("newer than target"));
    }

    // --resume takes every switch of the journal that has no final "ok" with
    // this image, whether it answers or not (of --product alone with --all):
    // one that stays silent is "not found" and the run has failed.
    void resumeTakesTheUnfinished_data() {
        QTest::addColumn<bool>("all");
        QTest::newRow("all of a product") << true;
        QTest::newRow("one named") << false;
    }
    void resumeTakesTheUnfinished() {
        QFETCH(bool, all);
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image_path = WriteFile("resume.bin", image);
        const std::string sha = Sha256Of(image);
        using quorwin::SwitchResult;
        const QByteArray journal =
            Journal("resume.jsonl", {Record(1, SwitchResult::Ok, sha), Record(2, SwitchResult::Abandoned, sha),
                                     Record(3, SwitchResult::NotConfirmed, sha),
                                     Record(4, SwitchResult::NotStarted, sha),
                                     Record(5, SwitchResult::Failed, sha, "QS-800")});
        SwitchConfig busy = kFleet.Member(3);
        busy.silent = true;  // still rebooting, say
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {kFleet.Member(1), kFleet.Member(2), busy, kFleet.Member(4)}, &images),
                 qPrintable(sim.error()));
        QByteArrayList args = UpgradeArgs(image_path) + QByteArrayList{"--resume", journal};
        args += all ? QByteArrayList{"--all", "--product", "QS-2400"} : QByteArrayList{kFleet.MacText(2)};
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 1, (r.out + "|" + r.err).constData());

        const QMap<QString, QJsonObject> rows = RowsByTarget(r.out);
        const QString two = all ? Chosen(2) : QString::fromLatin1(kFleet.MacText(2));
        QCOMPARE(Cell(rows.value(two), "result"), QStringLiteral("ok"));
        QCOMPARE(Cell(rows.value(Chosen(4)), "result"), QStringLiteral("ok"));
        QCOMPARE(Cell(rows.value(Chosen(3)), "result"), QStringLiteral("not found"));
        if (all) {
            QCOMPARE(int(rows.size()), 4);
            QCOMPARE(Cell(rows.value(Chosen(1)), "status"), QStringLiteral("upgraded with this image (journal)"));
            QCOMPARE(LastLine(r.err), QByteArray("2/2 done, 0 failed, 1 skipped, 1 not found"));
        } else {
            // Named alone, no product narrows the journal's switches.
            QCOMPARE(int(rows.size()), 4);
            QCOMPARE(Cell(rows.value(Chosen(5)), "result"), QStringLiteral("not found"));
            QCOMPARE(LastLine(r.err), QByteArray("2/2 done, 0 failed, 2 not found"));
        }
        // The silent one keeps its last record: the next --resume takes it again.
        QCOMPARE(LastResult(journal, 3), SwitchResult::NotConfirmed);
        QCOMPARE(LastResult(journal, 4), SwitchResult::Ok);
        sim.Stop();
        QVERIFY(kFleet.TriggersTo(sim.Events(), 1).empty());
        QCOMPARE(kFleet.Stored(images, 2), image);
        QCOMPARE(kFleet.Stored(images, 4), image);
    }

    // More switches answer than the table holds: --all is refused, and says
    // how many answered; a full table of 256 is planned as usual.
    void moreThanTheTableHolds_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("256") << 256;
        QTest::newRow("300") << 300;
    }
    void moreThanTheTableHolds() {
        QFETCH(int, count);
        SwitchConfig many = kFleet.Member(0);
        many.ip = 0x0A4D0100;  // 10.77.1.0 on
        many.count = count;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({many}), qPrintable(sim.error()));
        const CliRun r = RunCli({"upgrade", "--image", WriteFile("many.bin", "fw"), "--all", "--product", "QS-2400",
                                 "--dry-run", "--json", "--timeout", "1500"});
        QVERIFY(r.finished);
        if (count <= 256) {
            QVERIFY2(r.code == 0, r.err.constData());
            QCOMPARE(int(QJsonDocument::fromJson(r.out).array().size()), count);
            QCOMPARE(LastLine(r.err), QByteArray("plan: 256 to upgrade (one at a time); nothing was sent"));
        } else {
            QVERIFY2(r.code == 2, (r.out.left(200) + "|" + r.err).constData());
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.contains("quorwin-cli: 300 switches answered within 1500 ms, more than the 256 one run "
                                    "can list"),
                     r.err.constData());
        }
        sim.Stop();
        QCOMPARE(NonDiscoveryDatagrams(sim), 0);
    }

    // --target-version against what each switch reports: a newer one is left
    // alone unless a downgrade is asked for; one that reads as the same
    // version, a blank more, is current.
    void targetVersionComparesVersions_data() {
        QTest::addColumn<bool>("downgrade");
        QTest::newRow("no downgrade") << false;
        QTest::newRow("downgrade allowed") << true;
    }
    void targetVersionComparesVersions() {
        QFETCH(bool, downgrade);
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim,
                                 {kFleet.Member(1, "QS-2400", "2.1.0"), kFleet.Member(2, "QS-2400", "2.0.1 "),
                                  kFleet.Member(3)},
                                 &images),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        QByteArrayList args = UpgradeArgs(WriteFile("tv.bin", image)) +
                              QByteArrayList{"--all", "--product", "QS-2400", "--target-version", "2.0.1"};
        if (downgrade) args << "--allow-downgrade";
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 0, (r.out + "|" + r.err).constData());
        const QMap<QString, QJsonObject> rows = RowsByTarget(r.out);
        QCOMPARE(Cell(rows.value(Chosen(1)), "status"),
                 downgrade ? QStringLiteral("Upgrade successful") : QStringLiteral("newer than target"));
        QCOMPARE(Cell(rows.value(Chosen(2)), "status"), QStringLiteral("already current"));
        QCOMPARE(Cell(rows.value(Chosen(3)), "result"), QStringLiteral("ok"));
        QCOMPARE(LastLine(r.err), downgrade ? QByteArray("2/2 done, 0 failed, 1 skipped")
                                            : QByteArray("1/1 done, 0 failed, 2 skipped"));
        sim.Stop();
        const auto events = sim.Events();
        QCOMPARE(kFleet.TriggersTo(events, 1).empty(), !downgrade);
        QVERIFY(kFleet.TriggersTo(events, 2).empty());
        QCOMPARE(kFleet.Stored(images, 1), downgrade ? image : QByteArray());
        QCOMPARE(kFleet.Stored(images, 3), image);
    }

    // Switches of two products: --all alone is refused before any switch is
    // asked; --product takes its own; --every-product takes them all.
    void oneProductUnlessEvery_data() {
        QTest::addColumn<QByteArrayList>("choice");
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<int>>("flashed");
        QTest::newRow("all alone") << QByteArrayList{"--all"} << 2 << QList<int>{};
        QTest::newRow("one product") << QByteArrayList{"--all", "--product", "QS-2400"} << 0 << QList<int>{1, 3};
        QTest::newRow("every product") << QByteArrayList{"--all", "--every-product"} << 0 << QList<int>{1, 2, 3};
    }
    void oneProductUnlessEvery() {
        QFETCH(QByteArrayList, choice);
        QFETCH(int, code);
        QFETCH(QList<int>, flashed);
        SwitchSimProcess sim;
        QString images;
        QVERIFY2(StartWithImages(&sim, {kFleet.Member(1), kFleet.Member(2, "QS-800"), kFleet.Member(3)}, &images),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const CliRun r = RunCli(UpgradeArgs(WriteFile("products.bin", image)) + choice +
                                QByteArrayList{"--at-once", "3"});
        QVERIFY(r.finished);
        QVERIFY2(r.code == code, (r.out + "|" + r.err).constData());
        if (code != 0) {
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.contains("--all needs --product NAME (an image suits one product), or --every-product"),
                     r.err.constData());
        } else {
            QCOMPARE(int(QJsonDocument::fromJson(r.out).array().size()), int(flashed.size()));
        }
        sim.Stop();
        if (code != 0) QVERIFY(sim.Record().empty());  // not even a discovery
        const auto events = sim.Events();
        for (uint8_t i = 1; i <= 3; ++i) {
            const bool took = flashed.contains(i);
            QCOMPARE(kFleet.Stored(images, i), took ? image : QByteArray());
            QCOMPARE(kFleet.TriggersTo(events, i).empty(), !took);
        }
    }
};

QTEST_MAIN(TestFleetChoiceE2e)
#include "tst_fleet_choice_e2e.moc"
