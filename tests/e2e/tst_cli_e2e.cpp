// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli as its own process against simulated switches in the far
// namespace: the bytes the switches receive (the window's, byte for byte),
// what it prints on stdout and stderr, and its exit codes. Only inside
// scripts/netns-run.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "protocol/byte_order.h"
#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/real_session.h"
#include "support/request_bytes.h"
#include "support/sim_record.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SwitchConfig;
using testsupport::Bytes;
using testsupport::CliRun;
using testsupport::RequestBytes;
using testsupport::RunCli;
using testsupport::SwitchSimProcess;

namespace {

using testsupport::FarSwitch;

// The first byte, 0x02, marks these as locally administered addresses, which no vendor assigns.
// Many rows of settingsCommands_data spell the same addresses out as text, so a change here has to
// be made there too.
constexpr Mac kA{0x02, 0x51, 0x57, 0x00, 0x01, 0x01};  // 10.77.0.11, "secret"
constexpr Mac kB{0x02, 0x51, 0x57, 0x00, 0x01, 0x02};  // DHCP off, "pb"
constexpr Mac kC{0x02, 0x51, 0x57, 0x00, 0x01, 0x03};  // interface version 1, DHCP on, "pc"
constexpr Mac kD{0x02, 0x51, 0x57, 0x00, 0x01, 0x04};  // DHCP on, refresh grants 10.77.0.224
constexpr Mac kE{0x02, 0x51, 0x57, 0x00, 0x01, 0x05};  // refresh answered with failure
constexpr Mac kF{0x02, 0x51, 0x57, 0x00, 0x01, 0x06};  // loader
constexpr Mac kG{0x02, 0x51, 0x57, 0x00, 0x01, 0x07};  // answers out of sequence: never heard
constexpr Mac kH{0x02, 0x51, 0x57, 0x00, 0x01, 0x08};  // "old-pw"

std::vector<SwitchConfig> SettingsFleet() {
    SwitchConfig a = FarSwitch(kA, 0x0A4D000B, "secret");
    SwitchConfig b = FarSwitch(kB, 0x0A4D000C, "pb");
    SwitchConfig c = FarSwitch(kC, 0x0A4D000D, "pc");
    c.interface_version = 1;
    c.dhcp = 1;
    c.dhcp_pool = 0x0A4D00D0;
    SwitchConfig d = FarSwitch(kD, 0x0A4D000E, "pw");
    d.dhcp = 1;
    d.dhcp_pool = 0x0A4D00E0;
    SwitchConfig e = FarSwitch(kE, 0x0A4D000F, "pw");
    e.dhcp = 1;
    e.refresh_result = 6;
    SwitchConfig f = FarSwitch(kF, 0x0A4D0010, "pw");
    f.loader = true;
    SwitchConfig g = FarSwitch(kG, 0x0A4D0011, "pw");
    // Discovery still has to find this switch, because its row expects a settings request to be
    // sent to it; it is the answer to that request that must not be accepted.
    g.wrong_sequence = 1;
    SwitchConfig h = FarSwitch(kH, 0x0A4D0012, "old-pw");
    return {a, b, c, d, e, f, g, h};
}

// A configuration request as the window's e2e test writes it out.
QByteArray ConfigRequest(const Mac& mac, const std::string& password, const std::string& system_name,
                         const std::string& location, uint32_t ip, uint32_t gateway, uint32_t mask,
                         std::initializer_list<uint8_t> dhcp_field) {
    // Command 3 with sequence 0, which holds because settingsCommands passes --test-first-sequence
    // 0. The fields then follow in the order 9, 1, 2, 3, 4, 6, 5, with the gateway before the
    // mask; the test compares whole datagrams, so another order would fail it.
    std::vector<uint8_t> b = testsupport::RequestHeader(mac, 3, 0);
    testsupport::AppendTextField(&b, 9, password);
    // A fixed product name, so the builder suits only switches that report QS-2400. FarSwitch does
    // not set the name and leaves it at the SwitchConfig default.
    testsupport::AppendTextField(&b, 1, "QS-2400");
    testsupport::AppendTextField(&b, 2, system_name);
    testsupport::AppendTextField(&b, 3, location);
    testsupport::AppendAddressField(&b, 4, ip);
    testsupport::AppendAddressField(&b, 6, gateway);
    testsupport::AppendAddressField(&b, 5, mask);
    // The caller spells this field out because its size depends on the switch. {0, 10, 0, 6, 0, 1}
    // is field 10 with length 6: four bytes of type and length, then a two-byte value of 1. {0,
    // 10, 0, 5, 1}, expected for kC with its interface version 1, has length 5 and a one-byte
    // value.
    b.insert(b.end(), dhcp_field);
    return Bytes(b);
}

// Builds the two requests that carry passwords and no settings. Command 3 with the current
// password in field 9 and the new one in field 8 is a password change; command 13 with field 9
// alone is a DHCP refresh. An empty `fresh` leaves field 8 out altogether instead of adding one of
// no length.
QByteArray PasswordRequest(const Mac& mac, uint8_t command, const std::string& password,
                           const std::string& fresh = std::string()) {
    std::vector<uint8_t> b = testsupport::RequestHeader(mac, command, 0);
    testsupport::AppendTextField(&b, 9, password);
    if (!fresh.empty()) testsupport::AppendTextField(&b, 8, fresh);
    return Bytes(b);
}

// An error is one line on stderr, and nothing on stdout.
bool OneErrorLine(const CliRun& r) { return r.out.isEmpty() && r.err.count('\n') == 1 && r.err.endsWith('\n'); }

// The eight switches of scripts/demo.
std::vector<SwitchConfig> DemoFleet() {
    auto sw = [](uint8_t last, uint32_t ip, const char* product, const char* name, const char* location,
                 const char* firmware) {
        SwitchConfig s;
        s.mac = {0x02, 0x51, 0x57, 0x00, 0x00, last};
        s.ip = ip;
        s.product_name = product;
        s.system_name = name;
        s.location = location;
        s.firmware_version = firmware;
        s.password = "admin";
        return s;
    };
    SwitchConfig core1 = sw(0x11, 0x0A4D000B, "QS-2400", "core-1", "rack 3", "1.2.0");
    SwitchConfig core2 = sw(0x12, 0x0A4D000C, "QS-2400", "core-2", "rack 3", "1.2.0");
    core2.dhcp = 1;
    SwitchConfig lobby = sw(0x21, 0x0A4D0015, "QS-1600P", "edge-lobby", "lobby", "2.0.3");
    lobby.interface_version = 1;
    // 0xC0A800EF is 192.168.0.239. This address together with DHCP on is what draws the warning on
    // stderr that the discovery test looks for, so both have to stay.
    SwitchConfig fresh = sw(0xEF, 0xC0A800EF, "QS-800", "switch", "", "1.0.0");
    fresh.gateway = 0;
    fresh.dhcp = 1;
    SwitchConfig loader = sw(0x31, 0x0A4D001F, "QS-2400", "core-3", "rack 4", "1.1.9");
    loader.loader = true;
    SwitchConfig branch = sw(0x72, 0xAC100514, "QS-1600P", "branch-7", "branch office", "2.0.1");
    branch.mask = 0xFFFF0000;
    branch.gateway = 0xAC100001;
    SwitchConfig dist = sw(0x40, 0x0A4D0028, "QS-4800X", "dist-a", "server room", "3.1.0b");
    dist.dhcp = 1;
    // \xFC is a single Latin-1 byte, not UTF-8; the discovery test expects it to come out of the
    // JSON as the character U+00FC.
    SwitchConfig buro = sw(0x41, 0x0A4D0029, "QS-1600P", "B\xFCro-2", "floor 2", "2.0.3");
    return {core1, core2, lobby, fresh, loader, branch, dist, buro};
}

// Gives an empty string for a key that is absent as well as for a value that is null, a number or
// a boolean. A comparison with empty text therefore does not show that the key exists; tests that
// care check the keys or the value itself.
QString Cell(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

}  // namespace

// Each test runs the command with RunCli and judges its exit code and output; those that need
// switches start a SwitchSimProcess first. To look at the datagrams a test calls Stop and then
// Record, in that order, because the simulator flushes its record when it is told to end. Qt Test
// calls a function named x_data once to fill the table and then x once for each row, so files
// written in x_data are there for the rows that follow. WriteFile, PathOf and m_dir come from the
// base class.
class TestCliE2e : public testsupport::CliTestCase {
    Q_OBJECT
private slots:
    // What is refused before any switch is asked, and what ends without one.
    void refusedAtOnce_data() {
        QTest::addColumn<QByteArrayList>("args");
        // In these rows 2 stands for input the command refuses, 3 for a discovery that no switch
        // answered and 4 for a local file it needs and cannot read.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        const QByteArray a = "02:51:57:00:01:01";
        // 33553920 is 65535 times 512. TFTP sends blocks of 512 bytes and ends with a shorter one,
        // so this size would need an empty block number 65536, which a 16-bit block number cannot
        // hold. One byte less, 33553919, ends with 511 bytes in block 65535 and fits. WriteFile
        // comes first because resize needs a file that exists.
        const QByteArray big = WriteFile("big.bin", QByteArray());
        QVERIFY(QFile(QFile::decodeName(big)).resize(33553920));
        const QByteArray largest = WriteFile("largest.bin", QByteArray());
        QVERIFY(QFile(QFile::decodeName(largest)).resize(33553919));

        QTest::newRow("no command") << QByteArrayList{} << 2 << QByteArray("no command given");
        QTest::newRow("unknown command") << QByteArrayList{"frobnicate"} << 2 << QByteArray("no command 'frobnicate'");
        // The unit makes the value wrong: a number followed by other text must be refused as a
        // whole, not read as 2.
        QTest::newRow("bad timeout") << QByteArrayList{"discover", "--timeout", "2s"} << 2
                                     << QByteArray("--timeout '2s'");
        QTest::newRow("json and csv") << QByteArrayList{"discover", "--json", "--csv"} << 2
                                      << QByteArray("exclude each other");
        QTest::newRow("option of another command")
            << QByteArrayList{"discover", "--ip", "10.77.0.9"} << 2 << QByteArray("'discover' takes no --ip");
        QTest::newRow("no target") << QByteArrayList{"set", "--name", "x"} << 2 << QByteArray("'set' takes one switch");
        // Five bytes instead of six. The next row has six, but with colons and a dash in the same
        // address.
        QTest::newRow("short MAC") << QByteArrayList{"set", "02:51:57:00:01", "--name", "x"} << 2
                                   << QByteArray("is neither a MAC nor an IPv4 address");
        QTest::newRow("mixed separators") << QByteArrayList{"set", "02:51-57:00:01:01", "--name", "x"} << 2
                                          << QByteArray("is neither a MAC nor an IPv4 address");
        QTest::newRow("nothing to set") << QByteArrayList{"set", a} << 2 << QByteArray("nothing to set");
        // 21 characters, one more than the limit; the location row below tests the same boundary
        // with the letters a to u.
        QTest::newRow("name of 21") << QByteArrayList{"set", a, "--name", "123456789012345678901"} << 2
                                    << QByteArray("System name must be 0-20 characters.");
        QTest::newRow("location of 21") << QByteArrayList{"set", a, "--location", "abcdefghijklmnopqrstu"} << 2
                                        << QByteArray("Location must be 0-20 characters.");
        // These three bytes are one character in UTF-8, U+4E2D. Latin-1 ends at U+00FF, so there
        // is no single byte to send to the switch for it.
        QTest::newRow("not Latin-1") << QByteArrayList{"set", a, "--name", "\xE4\xB8\xAD"} << 2
                                     << QByteArray("cannot store");
        QTest::newRow("dhcp maybe") << QByteArrayList{"set", a, "--dhcp", "maybe"} << 2
                                    << QByteArray("neither on nor off");
        // The form is right but the last number exceeds 255, so a check of digits and dots alone
        // would let it through.
        QTest::newRow("address 300") << QByteArrayList{"set", a, "--ip", "10.77.0.300"} << 2
                                     << QByteArray("'10.77.0.300' is not an IPv4 address");
        QTest::newRow("address with dhcp on") << QByteArrayList{"set", a, "--dhcp", "on", "--ip", "10.77.0.9"} << 2
                                              << QByteArray("cannot go with --dhcp on");
        QTest::newRow("password argument") << QByteArrayList{"set", a, "--name", "x", "--password", "secret"} << 2
                                           << QByteArray("not taken from the command line");
        QTest::newRow("upgrade without image") << QByteArrayList{"upgrade", a} << 2 << QByteArray("needs the image");
        QTest::newRow("image one byte too big") << QByteArrayList{"upgrade", "--image", big, a} << 2
                                                << QByteArray("The firmware file you selected is illegal.");
        // PathOf only names a file here and nothing creates it. A missing file, a folder and a
        // file that is too big end with the same message and with code 2.
        QTest::newRow("image missing") << QByteArrayList{"upgrade", "--image", PathOf("none.bin"), a} << 2
                                       << QByteArray("The firmware file you selected is illegal.");
        QTest::newRow("image a folder") << QByteArrayList{"upgrade", "--image", QFile::encodeName(m_dir.path()), a} << 2
                                        << QByteArray("The firmware file you selected is illegal.");
        // The largest image passes its check: the command goes on to find no switch.
        QTest::newRow("largest image") << QByteArrayList{"upgrade", "--timeout", "300", "--image", largest, a} << 3
                                       << QByteArray("none of the switches answered");
        // A run of the largest image to 256 switches must fit the clock's count.
        const QByteArray small = WriteFile("small.bin", "fw");
        // Here the values are read as numbers and it is their total effect that is refused, as the
        // message shows; the two rows after it fail earlier, while the numbers are being read.
        QTest::newRow("test timings past the clock")
            << QByteArrayList{"upgrade", "--timeout", "300", "--test-timings", "3600000,3600000,3600000,3600000,3600000",
                              "--image", small, a}
            << 2 << QByteArray("--test-timings '3600000,3600000,3600000,3600000,3600000' would let a run last longer");
        QTest::newRow("test timings negative")
            << QByteArrayList{"upgrade", "--timeout", "300", "--test-timings", "-1,100,100,100,60", "--image", small, a}
            << 2 << QByteArray("--test-timings takes five numbers");
        // 18446744073709551617 is 2 to the power of 64, plus 1. Arithmetic that wraps at 64 bits
        // would turn it into 1, a value that looks harmless, so the overflow itself has to be
        // noticed.
        QTest::newRow("test timings huge")
            << QByteArrayList{"upgrade", "--timeout", "300", "--test-timings", "100,100,100,100,18446744073709551617",
                              "--image", small, a}
            << 2 << QByteArray("--test-timings takes five numbers");
        // The ranges differ at their lower end: --at-once needs at least 1, while --canary in the
        // next row also accepts 0.
        QTest::newRow("none at once") << QByteArrayList{"upgrade", "--at-once", "0", "--image", small, a} << 2
                                      << QByteArray("--at-once '0' is no count of switches (1 to 256)");
        QTest::newRow("canary not a number") << QByteArrayList{"upgrade", "--canary", "x", "--image", small, a} << 2
                                             << QByteArray("--canary 'x' is no count of switches (0 to 256)");
        QTest::newRow("failure limit on discover") << QByteArrayList{"discover", "--max-failures", "1"} << 2
                                                   << QByteArray("'discover' takes no --max-failures");
        // Ends with 4 rather than 2: the option is well formed, but the file it names is not
        // there. The message gives the name define.ecf whatever path was passed.
        QTest::newRow("no reference file") << QByteArrayList{"discover", "--reference-file", PathOf("x.ecf")} << 4
                                           << QByteArray("Reference file'define.ecf' is missing or unreadable.");
        // No simulator runs during this test, so the short timeout of 300 ms is simply waited out.
        QTest::newRow("nobody answers") << QByteArrayList{"discover", "--timeout", "300"} << 3
                                        << QByteArray("no switch answered");
        QTest::newRow("unknown interface") << QByteArrayList{"discover", "--interface", "qw9", "--timeout", "300"} << 2
                                           << QByteArray("--interface 'qw9': this computer has no such interface");
        // qw0 is a usable interface and lo, the loopback, has no broadcast. One unsuitable name
        // refuses the command even when another one given with it would do.
        QTest::newRow("interface that cannot broadcast")
            << QByteArrayList{"discover", "--interface", "qw0", "--interface", "lo", "--timeout", "300"} << 2
            << QByteArray("--interface 'lo' cannot send a broadcast");
        // The row gives no password either, and the one error line must still be the one about the
        // interface.
        QTest::newRow("unknown interface of an upgrade")
            << QByteArrayList{"upgrade", "--image", small, "--all", "--every-product", "--interface", "qw9"} << 2
            << QByteArray("--interface 'qw9': this computer has no such interface");
        // The equals sign passes an empty value, which is not the same as leaving the option out,
        // and must not be taken to mean every interface.
        QTest::newRow("interface without a name") << QByteArrayList{"discover", "--interface="} << 2
                                                  << QByteArray("--interface needs the name of an interface");
        QTest::newRow("interface of a settings command")
            << QByteArrayList{"set", a, "--name", "x", "--interface", "qw0"} << 2
            << QByteArray("'set' takes no --interface");
    }
    // Runs without a password and without a simulator, so a command that got past its checks could
    // not succeed by chance. The text only has to occur somewhere in the line, but the line has to
    // begin with the program's name.
    void refusedAtOnce() {
        QFETCH(QByteArrayList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
        QVERIFY2(OneErrorLine(r), (r.out + "|" + r.err).constData());
        QVERIFY2(r.err.startsWith("quorwin-cli: ") && r.err.contains(text), r.err.constData());
    }

    // With --json a failure ends stderr with one JSON object whose "error"
    // names its kind; stdout keeps the command's own output ([] of a
    // discovery that found nothing).
    void jsonErrorsNameTheirKind_data() {
        // `port` and `target` are what the JSON object holds under "port" and "switch". A row
        // gives 0 and an empty array where it expects neither, since a missing key reads as 0 and
        // as empty text.
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<bool>("holdPort");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("target");
        const QByteArray a = "02:51:57:00:01:01";
        QTest::newRow("no answer") << QByteArrayList{"discover", "--json", "--timeout", "300"} << false << 3
                                   << QByteArray("[]\n") << QByteArray("no_answer")
                                   << QByteArray("no switch answered within 300 ms") << 0 << QByteArray();
        // Stdout stays empty here, whereas the row above expects []: with the port taken no
        // discovery takes place, so there is no empty result to report.
        QTest::newRow("port taken") << QByteArrayList{"discover", "--json", "--timeout", "300"} << true << 4
                                    << QByteArray() << QByteArray("port_taken")
                                    << QByteArray("System resource allocate error(1001). UDP port 19840 is already in use by "
                                       "another program (another Quorwin Discovery?). Close it and try again.")
                                    << 19840 << QByteArray();
        QTest::newRow("bad input") << QByteArrayList{"set", a, "--json"} << false << 2 << QByteArray()
                                   << QByteArray("bad_input") << QByteArray("nothing to set") << 0 << QByteArray();
        QTest::newRow("unknown interface") << QByteArrayList{"discover", "--interface", "qw9", "--json"} << false << 2
                                           << QByteArray() << QByteArray("bad_input")
                                           << QByteArray("--interface 'qw9': this computer has no such interface")
                                           << 0 << QByteArray();
        // PathOf only builds the path. The test function writes wrong.pw before it runs the
        // command, so this table does not depend on the file.
        QTest::newRow("refused") << QByteArrayList{"set", a, "--name", "x", "--json", "--password-file",
                                                   PathOf("wrong.pw")}
                                 << false << 1 << QByteArray() << QByteArray("refused") << QByteArray("Password error!") << 0
                                 << a;
    }
    void jsonErrorsNameTheirKind() {
        QFETCH(QByteArrayList, args);
        QFETCH(bool, holdPort);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, error);
        QFETCH(QByteArray, message);
        QFETCH(int, port);
        QFETCH(QByteArray, target);
        SwitchSimProcess sim;
        // Only this row needs a switch that answers. The others must end without one, and the
        // first even relies on nobody answering.
        if (error == "refused") QVERIFY2(sim.Start(SettingsFleet()), qPrintable(sim.error()));
        WriteFile("wrong.pw", "not-the-password");
        // Declared outside the `if` so that the holder lives until the end of the row and keeps
        // the port taken while the command runs.
        std::unique_ptr<testsupport::PortHolder> holder;
        if (holdPort) {
            // 19840 is the port the command sends from, as the datagram recorded in
            // discoverJsonHoldsTheDemoFleet shows.
            holder = std::make_unique<testsupport::PortHolder>(19840);
            QVERIFY2(holder->Holding(), qPrintable(holder->error()));
        }
        const CliRun r = RunCli(args);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, out);
        // trimmed drops the last line break, which would otherwise add an empty third entry. What
        // remains must be the readable message and then the JSON object, in that order.
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        QCOMPARE(int(lines.size()), 2);
        QVERIFY2(lines[0].startsWith("quorwin-cli: "), r.err.constData());
        QJsonParseError parse{};
        const QJsonObject o = QJsonDocument::fromJson(lines[1], &parse).object();
        QVERIFY2(parse.error == QJsonParseError::NoError, r.err.constData());
        QCOMPARE(Cell(o, "error").toUtf8(), error);
        // The object repeats the exit code, so the two are held to the same value.
        QCOMPARE(o.value(QLatin1String("exit")).toInt(), code);
        QCOMPARE(Cell(o, "message").toUtf8(), message);
        QCOMPARE(o.value(QLatin1String("port")).toInt(), port);
        QCOMPARE(Cell(o, "switch").toUtf8(), target);
    }

    // Checks the help texts, and that a discovery without an answer still prints a valid empty
    // JSON array along with exit code 3, so that a script can parse stdout before it looks at the
    // code.
    void helpAndAnEmptyList() {
        const CliRun overview = RunCli({"--help"});
        QCOMPARE(overview.code, 0);
        for (const char* word : {"discover", "set TARGET", "password TARGET", "dhcp-refresh", "upgrade --image",
                                 "Exit status", "QUORWIN_PASSWORD"})
            QVERIFY2(overview.out.contains(word), word);
        // The option exists and other tests here use it, but the help must not mention it.
        QVERIFY(!overview.out.contains("--test-timings"));
        const CliRun set = RunCli({"set", "--help"});
        QCOMPARE(set.code, 0);
        QVERIFY(set.out.contains("--gateway"));
        QVERIFY(set.err.isEmpty());
        const CliRun json = RunCli({"discover", "--json", "--timeout", "200"});
        QCOMPARE(json.code, 3);
        QCOMPARE(json.out, QByteArray("[]\n"));
    }

    // The demo fleet as JSON: every switch, every column, one discovery sent.
    void discoverJsonHoldsTheDemoFleet() {
        SwitchSimProcess sim;
        QVERIFY2(sim.Start(DemoFleet()), qPrintable(sim.error()));
        const CliRun r = RunCli({"discover", "--json", "--timeout", "1500"});
        QVERIFY(r.finished);
        QCOMPARE(r.code, 0);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(doc.isArray());
        // The map is there to find a switch by MAC, as answers may come in any order. It also
        // serves the two counts below: a switch listed twice would leave 8 out of reach for one of
        // them, so both being 8 means eight different MACs.
        QMap<QString, QJsonObject> byMac;
        for (const QJsonValue& v : doc.array()) byMac.insert(Cell(v.toObject(), "mac"), v.toObject());
        QCOMPARE(int(doc.array().size()), 8);
        QCOMPARE(int(byMac.size()), 8);
        // QJsonObject::keys returns its keys sorted, so this list has to be in alphabetical order.
        // A new column must be added at its sorted place, not at the end.
        QStringList keys;
        for (const char* k : {"dhcp", "firmware", "gateway", "interface", "ip", "loader", "location", "mac", "mask",
                              "product", "protocol_version", "system_name"})
            keys << QString::fromLatin1(k);
        for (const QJsonObject& o : byMac) QCOMPARE(o.keys(), keys);

        const QJsonObject core1 = byMac.value(QStringLiteral("02-51-57-00-00-11"));
        QCOMPARE(Cell(core1, "ip"), QStringLiteral("10.77.0.11"));
        QCOMPARE(Cell(core1, "mask"), QStringLiteral("255.255.255.0"));
        QCOMPARE(Cell(core1, "gateway"), QStringLiteral("10.77.0.1"));
        QCOMPARE(Cell(core1, "dhcp"), QStringLiteral("Disable"));
        QCOMPARE(Cell(core1, "product"), QStringLiteral("QS-2400"));
        QCOMPARE(Cell(core1, "system_name"), QStringLiteral("core-1"));
        QCOMPARE(Cell(core1, "location"), QStringLiteral("rack 3"));
        QCOMPARE(Cell(core1, "firmware"), QStringLiteral("1.2.0"));
        QCOMPARE(Cell(core1, "protocol_version"), QStringLiteral("2.001.002"));
        // Compared as a QJsonValue so that the type counts too: the text "false" would not pass.
        // The interface below must likewise be an array, even with a single entry.
        QCOMPARE(core1.value(QLatin1String("loader")), QJsonValue(false));
        QCOMPARE(core1.value(QLatin1String("interface")), QJsonValue(QJsonArray{QStringLiteral("qw0")}));
        QCOMPARE(Cell(byMac.value(QStringLiteral("02-51-57-00-00-12")), "dhcp"), QStringLiteral("Enable"));
        // The lobby switch has interface_version 1 and shows 001 in the last group, where core-1
        // with the default shows 002.
        QCOMPARE(Cell(byMac.value(QStringLiteral("02-51-57-00-00-21")), "protocol_version"),
                 QStringLiteral("2.001.001"));
        const QJsonObject loader = byMac.value(QStringLiteral("02-51-57-00-00-31"));
        QCOMPARE(loader.value(QLatin1String("loader")), QJsonValue(true));
        // Empty for a switch in loader mode. Cell would also give this for a missing key, but the
        // comparison of the keys above has already shown that the key is there.
        QCOMPARE(Cell(loader, "dhcp"), QString());
        QCOMPARE(Cell(byMac.value(QStringLiteral("02-51-57-00-00-72")), "mask"), QStringLiteral("255.255.0.0"));
        QCOMPARE(Cell(byMac.value(QStringLiteral("02-51-57-00-00-41")), "system_name"),
                 QString::fromLatin1("B\xFCro-2"));
        // The switch on the factory address with DHCP on: the window's warning, on stderr.
        QVERIFY2(r.err.contains("default IP address 192.168.0.239"), r.err.constData());

        sim.Stop();
        const auto record = sim.Record();
        QCOMPARE(int(record.size()), 1);
        // A discovery is a bare header: command 1, sequence 0 and a MAC of zeros, since it is
        // meant for no switch in particular. It goes from port 19840 to port 19842 at
        // 255.255.255.255.
        QCOMPARE(Bytes(record[0].bytes), Bytes(testsupport::RequestHeader(Mac{}, 1, 0)));
        QCOMPARE(record[0].dst_ip, 0xFFFFFFFFu);
        QCOMPARE(int(record[0].dst_port), 19842);
        QCOMPARE(int(record[0].src_port), 19840);
    }

    // A switch's texts never reach the terminal with a control byte in them.
    void controlBytesAreEscaped_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("csv") << QByteArray("--csv");
        QTest::newRow("json") << QByteArray("--json");
    }
    void controlBytesAreEscaped() {
        QFETCH(QByteArray, format);
        // The texts mix what could harm a terminal with what could break a format: ESC starts a
        // colour sequence, 0x07 rings the bell and 0x9B is a control character above the ASCII
        // range; the comma, quotes and backslash have a meaning of their own in CSV or JSON.
        SwitchConfig s = FarSwitch(kA, 0x0A4D000B, "pw");
        s.system_name = "a\x1b[31mb\x07";
        s.location = "x\x9by, \"q\"";
        s.product_name = "Q\\S";
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({s}), qPrintable(sim.error()));
        QByteArrayList args{"discover", "--timeout", "800"};
        if (!format.isEmpty()) args << format;
        const CliRun r = RunCli(args);
        QCOMPARE(r.code, 0);
        for (int i = 0; i < r.out.size(); ++i) {
            const auto c = static_cast<unsigned char>(r.out[i]);
            // Lets line breaks through and refuses every other byte below 0x20 as well as 0x7F.
            // Bytes from 0x80 up pass here because they are parts of UTF-8 characters; the next
            // check looks at those. U+009B, for instance, would be C2 9B and fail there, while
            // U+00A0, C2 A0, is allowed.
            QVERIFY2(c == '\n' || (c >= 0x20 && c != 0x7F), r.out.constData());
            // C1 controls in their UTF-8 form
            if (c == 0xC2 && i + 1 < r.out.size()) QVERIFY(static_cast<unsigned char>(r.out[i + 1]) > 0x9F);
        }
        // In JSON the escapes must be undone by a parser, so the decoded names equal the original
        // ones. The JSON standard would allow a bare U+009B inside a string; it is the loop above
        // that demands an escape for it too.
        if (format == "--json") {
            const QJsonObject o = QJsonDocument::fromJson(r.out).array().at(0).toObject();
            QCOMPARE(Cell(o, "system_name"), QString::fromLatin1("a\x1b[31mb\x07"));
            QCOMPARE(Cell(o, "location"), QString::fromLatin1("x\x9by, \"q\""));
            QCOMPARE(Cell(o, "product"), QStringLiteral("Q\\S"));
        } else {
            // Table and CSV show a control byte as \x and two upper-case hex digits. A backslash
            // in the name is doubled, so a name that really contains the characters \x1B cannot be
            // mistaken for an escaped byte.
            QVERIFY2(r.out.contains("a\\x1B[31mb\\x07"), r.out.constData());
            QVERIFY2(r.out.contains("x\\x9By"), r.out.constData());
            QVERIFY2(r.out.contains("Q\\\\S"), r.out.constData());
        }
        // The comma and the quotes put the cell in quotes, with each inner quote doubled: x\x9By,
        // "q" becomes "x\x9By, ""q""".
        if (format == "--csv") QVERIFY2(r.out.contains(",\"x\\x9By, \"\"q\"\"\","), r.out.constData());
    }

    // A switch that names itself like a spreadsheet formula: in CSV every such
    // cell starts with an apostrophe, so a spreadsheet shows it as text; JSON
    // keeps the names as they are.
    void csvCellsNeverStartAFormula() {
        // Three different first characters, =, @ and -, each in a field of its own. The location
        // also has a comma, to bring the apostrophe and CSV quoting together in one cell.
        SwitchConfig s = FarSwitch(kA, 0x0A4D000B, "pw");
        s.system_name = "=1+2";
        s.location = "@SUM(A1,A2)";
        s.product_name = "-QS";
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({s}), qPrintable(sim.error()));
        const CliRun csv = RunCli({"discover", "--csv", "--timeout", "800"});
        QCOMPARE(csv.code, 0);
        const QList<QByteArray> lines = csv.out.split('\n');
        QCOMPARE(int(lines.size()), 3);  // header, the switch, nothing after the last line break
        QVERIFY2(lines[1].startsWith("02-51-57-00-01-01,10.77.0.11,"), lines[1].constData());
        // The apostrophe goes inside the quotes: it becomes part of the cell's text first, and the
        // comma then has the whole cell quoted. The other two cells need no quotes.
        QVERIFY2(lines[1].contains(",'-QS,'=1+2,\"'@SUM(A1,A2)\","), lines[1].constData());
        const CliRun json = RunCli({"discover", "--json", "--timeout", "800"});
        QCOMPARE(json.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(json.out).array().at(0).toObject();
        QCOMPARE(Cell(o, "system_name"), QStringLiteral("=1+2"));
        QCOMPARE(Cell(o, "location"), QStringLiteral("@SUM(A1,A2)"));
    }

    // Each settings command: its checks, the switch's answer, the exit code,
    // and the request the switch received, byte for byte as the window's.
    void settingsCommands_data() {
        // The row tells the test how to pass the password, what to look for in the output and
        // which datagram must have arrived. The arguments leave out the password and the first
        // sequence, which the test function adds.
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("password");  // env:TEXT, file:NAME, or none
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArrayList>("shown");  // in stdout (code 0) or in the error line
        QTest::addColumn<QByteArray>("request");    // empty: none may be sent

        // The line break at the end of a password file is not part of the password: the row that
        // uses this file expects "pw" in the request. The file below holds a line break alone and
        // so gives an empty password.
        WriteFile("pw.txt", "pw\n");
        WriteFile("empty.txt", "\n");
        const QByteArray fresh = WriteFile("new.txt", "n3w-pw\r\n");  // one line, whatever its line break
        const QByteArrayList t{"--timeout", "800"};

        QTest::newRow("set addresses and names, MAC with colons")
            << (QByteArrayList{"set", "02:51:57:00:01:01", "--ip", "10.77.0.31", "--mask", "255.255.255.0", "--gateway",
                               "10.77.0.1", "--name", "edge-9", "--location", "lab"} +
                t)
            << QByteArray("env:secret") << 0 << QByteArrayList{"Set Succesful", "10.77.0.31", "edge-9"}
            << ConfigRequest(kA, "secret", "edge-9", "lab", 0x0A4D001F, 0x0A4D0001, 0xFFFFFF00, {0, 10, 0, 6, 0, 0});
        // Turning DHCP on sends address, gateway and mask as 0, though the switch has all three.
        // The system name "sw" was not given on the command line; it is the one the switch already
        // had and is sent back unchanged.
        QTest::newRow("dhcp on, lower-case MAC with dashes")
            << (QByteArrayList{"set", "02-51-57-00-01-02", "--dhcp", "on"} + t) << QByteArray("env:pb") << 0
            << QByteArrayList{"Set Succesful", "10.77.0.200", "Enable"}
            << ConfigRequest(kB, "pb", "sw", "", 0, 0, 0, {0, 10, 0, 6, 0, 1});
        // A UTF-8 argument goes to the switch as the Latin-1 byte the window sends.
        QTest::newRow("one-byte dhcp field, by address, UTF-8 text")
            << (QByteArrayList{"set", "10.77.0.13", "--location", "B\xC3\xBCro"} + t) << QByteArray("env:pc") << 0
            << QByteArrayList{"Set Succesful", "B\xC3\xBCro"}
            << ConfigRequest(kC, "pc", "sw", "B\xFCro", 0x0A4D000D, 0x0A4D0001, 0xFFFFFF00, {0, 10, 0, 5, 1});
        // The new password was written with a carriage return and a line break, and neither may
        // show up in field 8. The request is command 3, the same as for `set`, told apart by its
        // fields.
        QTest::newRow("password change, bare MAC")
            << (QByteArrayList{"password", "025157000108", "--new-password-file", fresh} + t)
            << QByteArray("env:old-pw") << 0 << QByteArrayList{"Set Succesful"}
            << PasswordRequest(kH, 3, "old-pw", "n3w-pw");
        QTest::newRow("dhcp refresh, upper-case MAC, password file")
            << (QByteArrayList{"dhcp-refresh", "02:51:57:00:01:04"} + t) << QByteArray("file:pw.txt") << 0
            << QByteArrayList{"DHCP refresh successful", "10.77.0.224"} << PasswordRequest(kD, 13, "pw");
        QTest::newRow("dhcp refresh failure")
            << (QByteArrayList{"dhcp-refresh", "10.77.0.15"} + t) << QByteArray("env:pw") << 1
            << QByteArrayList{"DHCP refresh failure"} << PasswordRequest(kE, 13, "pw");
        // The password is judged by the switch and not by the command, so the request does go out
        // with the wrong one. Values not given, such as the address, are the switch's own.
        QTest::newRow("wrong password") << (QByteArrayList{"set", "02:51:57:00:01:01", "--name", "renamed"} + t)
                                        << QByteArray("env:wrong") << 1 << QByteArrayList{"Password error!"}
                                        << ConfigRequest(kA, "wrong", "renamed", "", 0x0A4D000B, 0x0A4D0001, 0xFFFFFF00,
                                                         {0, 10, 0, 6, 0, 0});
        // --reply-timeout limits the wait for the answer to the request, --timeout the discovery
        // before it; the message must name 400 and not 800. The test also counts the requests, so
        // the command must not send this one again.
        QTest::newRow("no answer in time")
            << (QByteArrayList{"set", "02:51:57:00:01:07", "--name", "x", "--reply-timeout", "400"} + t)
            << QByteArray("env:pw") << 3 << QByteArrayList{"no answer within 400 ms"}
            << ConfigRequest(kG, "pw", "x", "", 0x0A4D0011, 0x0A4D0001, 0xFFFFFF00, {0, 10, 0, 6, 0, 0});
        // The switch is found and known to be in loader mode, so the command stops before it sends
        // anything. The code is 1, as for a refusal by the switch, because the input itself is
        // fine.
        QTest::newRow("loader mode")
            << (QByteArrayList{"set", "02:51:57:00:01:06", "--name", "x"} + t) << QByteArray("env:pw") << 1
            << QByteArrayList{"The device is in loader mode, it can't be set. It needs firmware upgrade"}
            << QByteArray();
        QTest::newRow("gateway elsewhere")
            << (QByteArrayList{"set", "02:51:57:00:01:01", "--ip", "10.77.0.31", "--gateway", "10.77.1.1"} + t)
            << QByteArray("env:secret") << 2 << QByteArrayList{"Gateway and IP address are not in the same subnet."}
            << QByteArray();
        QTest::newRow("network address as host")
            << (QByteArrayList{"set", "02:51:57:00:01:01", "--ip", "10.77.0.0"} + t) << QByteArray("env:secret") << 2
            << QByteArrayList{"Illegal subnet mask!"} << QByteArray();
        // kD has DHCP on and the row does not turn it off, so a fixed address is refused. This can
        // be known only after discovery, yet it counts as bad input with code 2.
        QTest::newRow("address of a DHCP switch")
            << (QByteArrayList{"set", "02:51:57:00:01:04", "--ip", "10.77.0.50"} + t) << QByteArray("env:pw") << 2
            << QByteArrayList{"has DHCP on"} << QByteArray();
        QTest::newRow("empty password") << (QByteArrayList{"dhcp-refresh", "02:51:57:00:01:04"} + t)
                                        << QByteArray("file:empty.txt") << 2
                                        << QByteArrayList{"Password must be 1-20 characters."} << QByteArray();
        // The test passes neither variable nor file for "none", and RunCli gives the command no
        // terminal to ask on, so it has to give up instead of waiting.
        QTest::newRow("no password anywhere")
            << (QByteArrayList{"dhcp-refresh", "02:51:57:00:01:04"} + t) << QByteArray("none") << 2
            << QByteArrayList{"no password and no terminal"} << QByteArray();
        // No switch of the fleet has a MAC ending in 99; the others do answer, so this is a target
        // not found and not a silent network.
        QTest::newRow("switch not there")
            << (QByteArrayList{"dhcp-refresh", "02:51:57:00:01:99"} + t) << QByteArray("env:pw") << 3
            << QByteArrayList{"no switch with this MAC address answered"} << QByteArray();
    }
    void settingsCommands() {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, password);
        QFETCH(int, code);
        QFETCH(QByteArrayList, shown);
        QFETCH(QByteArray, request);
        SwitchSimProcess sim;
        QVERIFY2(sim.Start(SettingsFleet()), qPrintable(sim.error()));
        // Stays null for "file:" and "none", and RunCli then removes the variable. Otherwise the
        // command could find a password in the environment and the row would not test what it
        // says.
        QByteArray env;
        if (password.startsWith("env:")) env = password.mid(4);
        if (password.startsWith("file:")) args << "--password-file" << PathOf(password.mid(5).constData());
        args << "--test-first-sequence" << "0";  // the request below carries 0
        const CliRun r = RunCli(args, env);
        QVERIFY(r.finished);
        QCOMPARE(r.code, code);
        // Success must leave stderr empty and show the texts on stdout. On failure stdout must be
        // empty and the texts belong to the single error line.
        if (code == 0) {
            QVERIFY2(r.err.isEmpty(), r.err.constData());
            for (const QByteArray& s : shown) QVERIFY2(r.out.contains(s), (s + " not in:\n" + r.out).constData());
        } else {
            QVERIFY2(OneErrorLine(r), (r.out + "|" + r.err).constData());
            for (const QByteArray& s : shown) QVERIFY2(r.err.contains(s), r.err.constData());
        }
        sim.Stop();
        const std::vector<std::vector<uint8_t>> sent = RequestBytes(sim.Record());
        // An empty request means that the command must have stopped before it wrote to the switch.
        // Otherwise exactly one is expected, so a resend would fail too; the count is compared
        // first because sent[0] must exist.
        if (request.isEmpty()) {
            QCOMPARE(int(sent.size()), 0);
        } else {
            QCOMPARE(int(sent.size()), 1);
            // Compared as spaced hex so that a mismatch prints readable bytes.
            QCOMPARE(Bytes(sent[0]).toHex(' '), request.toHex(' '));
        }
    }

    // One run: a switch that takes the image, one that refuses the trigger,
    // one whose answers never match the request, one that is not there.
    void upgradeOfThreeSwitches_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("table") << false;
        QTest::newRow("json") << true;
    }
    void upgradeOfThreeSwitches() {
        QFETCH(bool, json);
        SwitchConfig ok = FarSwitch({0x02, 0x51, 0x57, 0x00, 0x05, 0x01}, 0x0A4D0015, "pw");
        ok.reboot_ms = 200;
        SwitchConfig refuses = FarSwitch({0x02, 0x51, 0x57, 0x00, 0x05, 0x02}, 0x0A4D0016, "pw");
        // The switch sends its own text with the refusal, and that text must appear as the status
        // in the summary.
        refuses.trigger_result = 255;
        refuses.result_text = "Upgrade refused";
        SwitchConfig silent = FarSwitch({0x02, 0x51, 0x57, 0x00, 0x05, 0x03}, 0x0A4D0017, "pw");
        silent.wrong_sequence = 1;
        SwitchSimProcess sim;
        // The folder has to exist before Start, which passes it to the simulator. A switch's image
        // is looked for there under its MAC, without separators.
        const QString images = sim.dir() + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(images));
        QVERIFY2(sim.Start({ok, refuses, silent},
                           {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), images}),
                 qPrintable(sim.error()));

        // 3000 bytes make six TFTP blocks: five of 512 bytes are 2560, and the sixth has the
        // remaining 440. The version 2.0.1 differs from the 1.0.0 the switches begin with, so the
        // summary can show the change.
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArray image_path = WriteFile("fw.bin", image);
        QByteArrayList args{
            "upgrade",   "--image", image_path,       "--password-file",   WriteFile("upgrade-pw.txt", "pw\n"),
            "--timeout", "800",     "--test-timings", "100,100,100,100,60", "--test-first-sequence", "0"};
        if (json) args << "--json";
        // Four ways to name a target: MAC with colons, address, bare MAC, and a MAC that no switch
        // has. The summary must repeat each as it was typed and in this order.
        const QByteArrayList targets{"02:51:57:00:05:01", "10.77.0.22", "025157000503", "02:51:57:00:05:09"};
        const CliRun r = RunCli(args + targets);
        QVERIFY(r.finished);
        // One success does not hide the failures, and a target that was not found does not turn
        // the code into 3.
        QCOMPARE(r.code, 1);

        struct Want {
            const char* status;
            const char* result;
        };
        // In the order of the targets, as the loops below use one index for both.
        const Want want[] = {{"Upgrade successful", "ok"},
                             {"Upgrade refused", "failed"},
                             {"Trigger failure.Device didn't exist!", "failed"},
                             {"Not found by discovery", "not found"}};
        if (json) {
            const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
            QCOMPARE(int(rows.size()), 4);
            for (int i = 0; i < 4; ++i) {
                const QJsonObject o = rows.at(i).toObject();
                QCOMPARE(Cell(o, "target").toLatin1(), targets[i]);
                QCOMPARE(Cell(o, "status"), QString::fromLatin1(want[i].status));
                QCOMPARE(Cell(o, "result"), QString::fromLatin1(want[i].result));
            }
            QCOMPARE(Cell(rows.at(0).toObject(), "firmware_before"), QStringLiteral("1.0.0"));
            QCOMPARE(Cell(rows.at(0).toObject(), "firmware_after"), QStringLiteral("2.0.1"));
            QCOMPARE(Cell(rows.at(1).toObject(), "ip"), QStringLiteral("10.77.0.22"));
            // Asks for a real null: for a missing key the value would be undefined, and isNull
            // would be false.
            QVERIFY(rows.at(3).toObject().value(QLatin1String("mac")).isNull());
        } else {
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            // The header and one line for each target, including the one that was not found.
            QCOMPARE(int(lines.size()), 5);
            QVERIFY(lines[0].startsWith("TARGET"));
            for (int i = 0; i < 4; ++i) {
                QVERIFY2(lines[i + 1].startsWith(targets[i]), lines[i + 1].constData());
                QVERIFY2(lines[i + 1].contains(want[i].status), lines[i + 1].constData());
                QVERIFY2(lines[i + 1].endsWith(want[i].result), lines[i + 1].constData());
            }
            QVERIFY2(lines[1].contains("1.0.0 -> 2.0.1"), lines[1].constData());
            QVERIFY2(lines[2].contains("  1.0.0  "), lines[2].constData());  // as found: it never came back
        }
        // Progress as plain lines when stderr is no terminal: no bar.
        QVERIFY2(r.err.contains("[1/3] 10.77.0.21 02-51-57-00-05-01: Trigger device..."), r.err.constData());
        // A progress bar redraws its line with a carriage return, so none may appear here. The
        // [1/3] above counts the three switches that were found, not the four targets.
        QVERIFY(!r.err.contains('\r'));

        sim.Stop();
        QFile stored(images + QStringLiteral("/025157000501.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), image);
        // The second switch refused its trigger, so no image may have been sent to it.
        QVERIFY(!QFile::exists(images + QStringLiteral("/025157000502.bin")));
        int triggers_to_silent = 0, tftp = 0;
        QByteArrayList first_triggers;  // to the first two switches, in order
        QByteArray write_request;
        for (const auto& d : sim.Record()) {
            // In these requests byte 13 is the command, 10 for a trigger, and byte 9 the last byte
            // of the MAC. The size is tested first, which keeps short datagrams out and the
            // indexes within range.
            if (d.bytes.size() >= 40 && d.bytes[13] == 10) {
                // Triggers to the silent switch, MAC byte 3, are counted one by one. Of the others
                // one is kept only when its MAC byte differs from that of the last one kept, so a
                // resend to the same switch does not add an entry.
                if (d.bytes[9] == 3)
                    ++triggers_to_silent;
                else if (first_triggers.isEmpty() || first_triggers.last().at(9) != char(d.bytes[9]))
                    first_triggers << Bytes(d.bytes);
            }
            // The write request and the data blocks all go to port 69 here, which is why the total
            // below can reach 7. Checking the address on each of them shows that only the first
            // switch was sent an image.
            if (d.dst_port == 69) {
                ++tftp;
                QCOMPARE(int(d.src_port), 64517);
                QCOMPARE(d.dst_ip, ok.ip);
                if (write_request.isEmpty()) write_request = Bytes(d.bytes);
            }
        }
        // The trigger of the window: the second one carries the sequence the
        // first switch's answer advanced.
        auto trigger = [](const Mac& mac, uint16_t sequence) {
            // Starts from the common header with command 10, then sets byte 11 and adds the
            // password as field 9.
            std::vector<uint8_t> b = testsupport::RequestHeader(mac, 10, sequence);
            b[11] = 3;  // interface version
            testsupport::AppendTextField(&b, 9, "pw");
            return Bytes(b).toHex(' ');
        };
        QCOMPARE(int(first_triggers.size()), 2);
        QCOMPARE(first_triggers[0].toHex(' '), trigger(ok.mac, 0));
        QCOMPARE(first_triggers[1].toHex(' '), trigger(refuses.mac, 1));
        // The first trigger, its 20 resends, and the one after which it gives up.
        QCOMPARE(triggers_to_silent, 22);
        QVERIFY(tftp >= 7);  // the write request and six data blocks, resends aside
        // Opcode 2 is a TFTP write request: opcode, file name, zero byte, mode, zero byte. The
        // lengths 2 and 7 are given because the literals contain zero bytes, at which a plain C
        // string would end. The file name is the path on this computer as given to --image.
        QCOMPARE(write_request, QByteArray("\x00\x02", 2) + image_path + QByteArray("\0octet\0", 7));
    }

    // "--image link/../fw.bin", where link is a symbolic link to real/sub: the
    // kernel opens real/fw.bin, a lexical reading of the path the fw.bin
    // beside link, which holds another image or one too large to send. The
    // image checked and sent is the kernel's, and the write request carries
    // the path made absolute, ".." and all.
    void imagePathAsTheKernelResolvesIt_data() {
        QTest::addColumn<bool>("lexical_too_large");
        QTest::newRow("another image beside the link") << false;
        QTest::newRow("an image too large beside the link") << true;
    }
    void imagePathAsTheKernelResolvesIt() {
        QFETCH(bool, lexical_too_large);
        // A folder for each row: symlink fails when the link already exists, so the second row
        // could not use the first one's.
        const QString base =
            m_dir.filePath(QString::fromLatin1(lexical_too_large ? "paths-large" : "paths-other"));
        QVERIFY(QDir().mkpath(base + QStringLiteral("/real/sub")));
        // The link's target is relative and is read from the folder that holds the link, so it
        // leads to real/sub below base. Its parent is therefore real, not base.
        QVERIFY(::symlink("real/sub", QFile::encodeName(base + QStringLiteral("/link")).constData()) == 0);
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        QFile kernels(base + QStringLiteral("/real/fw.bin"));
        QVERIFY(kernels.open(QIODevice::WriteOnly) && kernels.write(image) == image.size());
        // Closing writes out what QFile still has buffered, so the command finds the complete
        // image.
        kernels.close();
        QFile lexical(base + QStringLiteral("/fw.bin"));
        QVERIFY(lexical.open(QIODevice::WriteOnly));
        if (lexical_too_large) {
            // The size that refusedAtOnce shows to be refused. If the command checked the file
            // beside the link, the run would fail before it sent anything.
            QVERIFY(lexical.resize(33553920));
        } else {
            // Another version and length, so sending the wrong file would show in the comparison
            // with the stored image.
            const QByteArray other = Bytes(quorwin::sim::MakeFirmwareImage("9.9.9", 2000));
            QVERIFY(lexical.write(other) == other.size());
        }
        lexical.close();

        SwitchConfig sw = FarSwitch({0x02, 0x51, 0x57, 0x00, 0x06, 0x01}, 0x0A4D0018, "pw");
        sw.reboot_ms = 200;
        SwitchSimProcess sim;
        const QString images = sim.dir() + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(images));
        QVERIFY2(sim.Start({sw}, {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), images}),
                 qPrintable(sim.error()));
        // The path is relative, so the working directory, the last argument, is what gives it a
        // meaning. The empty password and the timeout only repeat the defaults to get there.
        const CliRun r = RunCli({"upgrade", "--image", "link/../fw.bin", "--password-file",
                                 WriteFile("path-pw.txt", "pw\n"), "--timeout", "800", "--test-timings",
                                 "100,100,100,100,60", "02:51:57:00:06:01"},
                                QByteArray(), 30000, base);
        QVERIFY(r.finished);
        QVERIFY2(r.code == 0, (r.out + "|" + r.err).constData());
        QVERIFY2(r.out.contains("Upgrade successful"), r.out.constData());

        sim.Stop();
        QFile stored(images + QStringLiteral("/025157000601.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == image);
        QByteArray write_request;
        for (const auto& d : sim.Record()) {
            if (d.dst_port == 69 && write_request.isEmpty()) write_request = Bytes(d.bytes);
        }
        // Only base is made canonical, since the working directory a process asks the kernel for
        // has its links resolved already. The rest is appended as text; resolving it too would
        // remove the link/.. that the request must still contain.
        const QByteArray full = QFile::encodeName(QFileInfo(base).canonicalFilePath()) + "/link/../fw.bin";
        QCOMPARE(write_request, QByteArray("\x00\x02", 2) + full + QByteArray("\0octet\0", 7));
    }

    // Several switches in flight: each gets its image, the summary keeps its
    // shape and order; a canary that fails leaves the rest untouched.
    void upgradeSeveralAtOnce_data() {
        QTest::addColumn<QByteArrayList>("options");
        QTest::addColumn<bool>("firstRefuses");
        QTest::newRow("three at once") << QByteArrayList{"--at-once", "3"} << false;
        QTest::newRow("a failing canary") << QByteArrayList{"--at-once", "3", "--canary", "1"} << true;
    }
    void upgradeSeveralAtOnce() {
        QFETCH(QByteArrayList, options);
        QFETCH(bool, firstRefuses);
        std::vector<SwitchConfig> switches;
        for (uint8_t i = 1; i <= 3; ++i) {
            SwitchConfig s = FarSwitch({0x02, 0x51, 0x57, 0x00, 0x07, i}, 0x0A4D0020u + i, "pw");
            s.reboot_ms = 200;
            // The first target is the canary when --canary is 1, so its refusal has to keep the
            // other two from being started.
            if (i == 1 && firstRefuses) s.trigger_result = 2;
            switches.push_back(s);
        }
        SwitchSimProcess sim;
        const QString images = sim.dir() + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(images));
        QVERIFY2(sim.Start(switches, {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), images}),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 3000));
        const QByteArrayList targets{"02:51:57:00:07:01", "02:51:57:00:07:02", "02:51:57:00:07:03"};
        const CliRun r = RunCli(QByteArrayList{"upgrade", "--image", WriteFile("many.bin", image), "--password-file",
                                               WriteFile("many-pw.txt", "pw\n"), "--timeout", "800", "--test-timings",
                                               "100,100,100,100,60", "--json", "--test-first-sequence", "0"} +
                                options + targets);
        QVERIFY(r.finished);
        QCOMPARE(r.code, firstRefuses ? 1 : 0);
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject o = rows.at(i).toObject();
            QCOMPARE(o.value(QLatin1String("target")).toString().toLatin1(), targets[i]);
            // Holds for the whole run and not for one row: either all three succeed, or the first
            // one fails and the other two are "not done". The nested choice below picks between
            // those two by index.
            const bool ok = !firstRefuses;
            QCOMPARE(o.value(QLatin1String("result")).toString(),
                     ok ? QStringLiteral("ok") : i == 0 ? QStringLiteral("failed") : QStringLiteral("not done"));
            if (ok) QCOMPARE(o.value(QLatin1String("firmware_after")).toString(), QStringLiteral("2.0.1"));
        }
        sim.Stop();

        // Every trigger carries the number 0: the first answers came in
        // while the others were out, or nothing else was triggered.
        QList<uint8_t> triggered;
        for (const std::vector<uint8_t>& request : RequestBytes(sim.Record())) {
            const QByteArray d = Bytes(request);
            if (d.at(13) != 10) continue;
            // Bytes 26 and 27 are the sequence number, high byte first.
            QCOMPARE(quorwin::GetBe16(reinterpret_cast<const uint8_t*>(d.constData()) + 26), uint16_t(0));
            // Keeps each switch once, in the order of its first trigger, so resends do not matter.
            // The comparison below thus also checks that the switches are started in the order of
            // the targets.
            if (!triggered.contains(uint8_t(d.at(9)))) triggered << uint8_t(d.at(9));
        }
        QCOMPARE(triggered, firstRefuses ? QList<uint8_t>{1} : QList<uint8_t>({1, 2, 3}));
        for (uint8_t i = 1; i <= 3; ++i) {
            QFile stored(images + QStringLiteral("/02515700070%1.bin").arg(i));
            // With the failing canary no switch may have an image, not even the first, whose
            // trigger was refused.
            QCOMPARE(stored.exists(), !firstRefuses);
            if (!firstRefuses) {
                QVERIFY(stored.open(QIODevice::ReadOnly));
                QCOMPARE(stored.readAll(), image);
            }
        }
    }
};

// Provides main with an application object, which BinDir needs when it falls back on the folder of
// the test program. The class is declared in a .cpp file, so its moc output has to be included
// below.
QTEST_MAIN(TestCliE2e)
#include "tst_cli_e2e.moc"
