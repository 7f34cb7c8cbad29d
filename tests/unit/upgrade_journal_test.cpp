// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade journal: its line as other tools read it, lines that must not
// read (a line cut by a power cut above all), appending across runs, and
// which records say a switch already holds an image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "operations/upgrade_journal.h"
#include "protocol_test_support.h"

namespace quorwin {
namespace {

const std::string kImage(64, 'a');
const std::string kOther(64, 'b');
constexpr std::array<uint8_t, 6> kMac{0x02, 0x51, 0x57, 0x00, 0x01, 0x01};
constexpr std::array<uint8_t, 6> kMac2{0x02, 0x51, 0x57, 0x00, 0x01, 0x02};

JournalRecord Record(SwitchResult result, const std::string& sha = kImage, std::array<uint8_t, 6> mac = kMac) {
    JournalRecord r;
    r.time = "2025-03-01T09:14:03.120Z";
    r.mac = mac;
    r.ip = "10.77.0.11";
    r.product = "QS-2400";
    r.firmware_before = "1.0.0";
    r.firmware_after = "2.0.1";
    r.image_sha256 = sha;
    r.result = result;
    r.status = "Upgrade successful";
    return r;
}

using test::TempDir;

TEST(UpgradeJournal, LineAndItsReading) {
    JournalRecord r = Record(SwitchResult::Failed);
    r.product = "B\xFCro \"QS\"";                // Latin-1 and a quote
    r.status = "Timeout\nline\x01";              // a line break and a control byte
    r.firmware_after.reset();                    // it never reported back
    const std::string line = JournalLine(r);
    EXPECT_EQ(line,
              "{\"time\": \"2025-03-01T09:14:03.120Z\", \"mac\": \"02-51-57-00-01-01\", \"ip\": \"10.77.0.11\", "
              "\"product\": \"B\xC3\xBCro \\\"QS\\\"\", \"firmware_before\": \"1.0.0\", \"firmware_after\": null, "
              "\"image_sha256\": \"" + kImage + "\", \"result\": \"failed\", \"status\": \"Timeout\\u000aline\\u0001\"}\n");
    JournalRecord back;
    ASSERT_TRUE(ParseJournalLine(line, &back));
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.mac, r.mac);
    EXPECT_EQ(back.ip, r.ip);
    EXPECT_EQ(back.product, r.product);
    EXPECT_EQ(back.firmware_before, r.firmware_before);
    EXPECT_FALSE(back.firmware_after.has_value());
    EXPECT_EQ(back.image_sha256, r.image_sha256);
    EXPECT_EQ(back.result, SwitchResult::Failed);
    EXPECT_EQ(back.status, r.status);

    // Every result reads back as itself.
    for (SwitchResult res : {SwitchResult::Ok, SwitchResult::Failed, SwitchResult::NotFound, SwitchResult::NotDone,
                             SwitchResult::Skipped, SwitchResult::NotConfirmed, SwitchResult::NotStarted,
                             SwitchResult::Abandoned}) {
        ASSERT_TRUE(ParseJournalLine(JournalLine(Record(res)), &back)) << SwitchResultText(res);
        EXPECT_EQ(back.result, res);
    }
}

// Whatever part of a line reached the disk before a power cut, it does not
// pass for a record.
TEST(UpgradeJournal, NoPrefixOfALineReads) {
    const std::string line = JournalLine(Record(SwitchResult::Ok));
    JournalRecord r;
    for (std::size_t n = 0; n + 1 < line.size(); ++n) {
        EXPECT_FALSE(ParseJournalLine(line.substr(0, n), &r)) << line.substr(0, n);
    }
    EXPECT_TRUE(ParseJournalLine(line.substr(0, line.size() - 1), &r));  // the line break alone may be missing
}

TEST(UpgradeJournal, LinesThatDoNotRead) {
    JournalRecord unreported = Record(SwitchResult::Ok);
    unreported.firmware_after.reset();
    const std::string good = JournalLine(unreported);
    ASSERT_TRUE(ParseJournalLine(good, &unreported)) << good;
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string bad[] = {
        replaced("\"ok\"", "\"fine\""),                          // no result of ours
        replaced("02-51-57-00-01-01", "02-51-57-00-01"),         // no MAC
        replaced(kImage, kImage.substr(1)),                      // a digest too short
        replaced(kImage, std::string(64, 'A')),                  // upper-case hex
        replaced("\"10.77.0.11\"", "17"),                        // a number
        replaced("\"1.0.0\"", "null"),                           // null where a text belongs
        replaced(", \"status\": \"Upgrade successful\"", ""),    // a key missing
        replaced("}", ", \"extra\": \"x\"}"),                    // a key too many
        replaced("\"ip\"", "\"time\""),                          // a key twice
        replaced("}", "} x"),                                    // something after it
        replaced("Upgrade", "Up\\xgrade"),                       // no JSON escape
        replaced("Upgrade", "Up\tgrade"),                        // a raw control byte
        replaced("Upgrade", "Up\xC3grade"),                      // no UTF-8
        replaced("null", "1"),                                   // a number where null may stand
        replaced("\"Upgrade successful\"", "true"),             // a truth value
        replaced("\"Upgrade successful\"", "[\"a\"]"),          // an array
        replaced("\"Upgrade successful\"", "{\"a\": \"b\"}"),   // an object within
        "\xEF\xBB\xBF" + good,                                   // a byte order mark before it
        "[" + good + "]",
        "",
    };
    JournalRecord r;
    for (const std::string& line : bad) EXPECT_FALSE(ParseJournalLine(line, &r)) << line;
}

// Texts of the switch's choosing, Latin-1 bytes and controls above all, are
// written through the file as JSON escapes and UTF-8 the way the journal
// has always written them, and read back as the same bytes.
TEST(UpgradeJournal, AnyBytesRoundTripThroughTheFile) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    struct Case {
        const char* what;
        std::string bytes;
        const char* json;  // as written between the quotes; null: not checked
    };
    const Case cases[] = {
        {"quote", "say \"hi\"", "say \\\"hi\\\""},
        {"backslash", "a\\b\\", "a\\\\b\\\\"},
        {"an escape written out", "\\u0041\\n", "\\\\u0041\\\\n"},
        {"line breaks and a tab", "a\nb\r\tc\b\f", "a\\u000ab\\u000d\\u0009c\\u0008\\u000c"},
        {"NUL and a terminal's escape", std::string("a\0b\x1b]0;x\x07", 9), "a\\u0000b\\u001b]0;x\\u0007"},
        {"DEL and C1 controls", "\x7F\x80\x9B\x9F", "\\u007f\\u0080\\u009b\\u009f"},
        {"Latin-1 letters and 0xFF", "B\xFCro \xA0\xFF", "B\xC3\xBCro \xC2\xA0\xC3\xBF"},
        {"bytes that would be broken UTF-8", "\xC3\x28\xED\xA0\x80", "\xC3\x83(\xC3\xAD\xC2\xA0\\u0080"},
        {"a quote closing the object", "\"}, \"result\": \"ok", "\\\"}, \\\"result\\\": \\\"ok"},
        {"every byte", every_byte, nullptr},
        {"nothing", "", ""},
    };
    TempDir dir;
    const std::string path = dir.File("journal.jsonl");
    std::string error;
    {
        JournalWriter w;
        ASSERT_TRUE(w.Open(path, &error)) << error;
        for (const Case& c : cases) {
            JournalRecord r = Record(SwitchResult::Failed);
            r.product = r.firmware_before = r.status = c.bytes;
            r.firmware_after = c.bytes;
            ASSERT_TRUE(w.Append(r, &error)) << c.what << ": " << error;
        }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JournalContents contents;
    ASSERT_TRUE(ReadJournal(path, &contents, &error)) << error;
    EXPECT_TRUE(contents.skipped_lines.empty());
    ASSERT_EQ(contents.records.size(), std::size(cases)) << file;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.json != nullptr) {
            EXPECT_NE(file.find(", \"status\": \"" + std::string(c.json) + "\"}\n"), std::string::npos) << file;
        }
        const JournalRecord& back = contents.records[i];
        EXPECT_EQ(back.product, c.bytes);
        EXPECT_EQ(back.firmware_before, c.bytes);
        EXPECT_EQ(back.firmware_after, c.bytes);
        EXPECT_EQ(back.status, c.bytes);
        EXPECT_EQ(back.result, SwitchResult::Failed);
    }
    // One line per record: no byte of a text broke one.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(std::size(cases)));
}

// What no switch sends, a character beyond Latin-1, reads as '?' a
// character, escaped or not.
TEST(UpgradeJournal, CharactersBeyondLatin1ReadAsQuestionMarks) {
    JournalRecord r = Record(SwitchResult::Ok);
    r.status = "STATUS";
    std::string line = JournalLine(r);
    line.replace(line.find("STATUS"), 6, "\\u20ac \xE2\x82\xAC \\u00e9 \xF0\x9F\x98\x80!");
    JournalRecord back;
    ASSERT_TRUE(ParseJournalLine(line, &back)) << line;
    EXPECT_EQ(back.status, "? ? \xE9 ?!");
}

// Two runs append to one file; a cut line between them and a blank line are
// skipped and the cut one is named.
TEST(UpgradeJournal, AppendsAcrossRunsAndReadsPastACutLine) {
    TempDir dir;
    const std::string path = dir.File("journal.jsonl");
    std::string error;
    {
        JournalWriter w;
        ASSERT_TRUE(w.Open(path, &error)) << error;
        ASSERT_TRUE(w.Append(Record(SwitchResult::Ok), &error)) << error;
        ASSERT_TRUE(w.Append(Record(SwitchResult::Failed, kImage, kMac2), &error)) << error;
    }
    {
        std::ofstream cut(path, std::ios::app);
        cut << JournalLine(Record(SwitchResult::Ok)).substr(0, 40) << "\n\n";
    }
    {
        JournalWriter w;
        ASSERT_TRUE(w.Open(path, &error)) << error;
        ASSERT_TRUE(w.Append(Record(SwitchResult::Skipped, kOther), &error)) << error;
    }
    JournalContents contents;
    ASSERT_TRUE(ReadJournal(path, &contents, &error)) << error;
    ASSERT_EQ(contents.records.size(), 3u);
    EXPECT_EQ(contents.records[0].result, SwitchResult::Ok);
    EXPECT_EQ(contents.records[1].mac, kMac2);
    EXPECT_EQ(contents.records[2].image_sha256, kOther);
    EXPECT_EQ(contents.skipped_lines, std::vector<int>{3});

    EXPECT_FALSE(ReadJournal(dir.File("none.jsonl"), &contents, &error));
    EXPECT_EQ(error, "No such file or directory");
    JournalWriter w;
    EXPECT_FALSE(w.Open(dir.File("no/such/folder"), &error));
    EXPECT_FALSE(w.Append(Record(SwitchResult::Ok), &error));
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run cut off in the middle of a line (a power cut) leaves it without its
// line break: the next run's record still reads, and so does the cut line when
// only its line break was missing. A file that ends in a line break gets
// nothing but the new line.
TEST(UpgradeJournal, ARecordAfterACutLineReads) {
    const std::string ok = JournalLine(Record(SwitchResult::Ok));
    const std::string intact = ok + JournalLine(Record(SwitchResult::Ok, kImage, kMac2));
    const struct {
        const char* name;
        std::string tail;  // after the intact lines
        bool tail_reads;
    } cases[] = {
        {"cut after one byte", ok.substr(0, 1), false},
        {"cut in the middle", ok.substr(0, 40), false},
        {"cut before its brace", ok.substr(0, ok.size() - 2), false},
        {"only its line break missing", ok.substr(0, ok.size() - 1), true},
        {"nothing cut", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("journal.jsonl");
        std::ofstream(path, std::ios::binary) << intact << c.tail;
        std::string error;
        {
            JournalWriter w;
            ASSERT_TRUE(w.Open(path, &error)) << error;
            ASSERT_TRUE(w.Append(Record(SwitchResult::Failed), &error)) << error;
        }
        JournalContents contents;
        ASSERT_TRUE(ReadJournal(path, &contents, &error)) << error;
        ASSERT_EQ(contents.records.size(), c.tail_reads ? 4u : 3u);
        EXPECT_EQ(contents.records.back().result, SwitchResult::Failed);
        const bool cut = !c.tail.empty() && !c.tail_reads;
        EXPECT_EQ(contents.skipped_lines, cut ? std::vector<int>{3} : std::vector<int>{});
        // The failure after the cut is the switch's last word: a resume takes it up again.
        EXPECT_FALSE(UpgradedWithImage(contents.records, kMac, kImage));
        EXPECT_TRUE(UpgradedWithImage(contents.records, kMac2, kImage));
        if (c.tail.empty()) {
            EXPECT_EQ(FileText(path), intact + JournalLine(Record(SwitchResult::Failed)));
        }
    }
}

// The journal is opened as the file named, never through a symbolic link
// (another user may point one in a shared folder at a file of this one), and
// only when it is a regular file; what it names is left as it was.
TEST(UpgradeJournal, OpensOnlyARegularFileNeverThroughALink) {
    TempDir dir;
    const std::string owned = dir.File("owned.txt");
    std::ofstream(owned, std::ios::binary) << "keep\n";
    ASSERT_EQ(::symlink(owned.c_str(), dir.File("to-owned").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("absent").c_str(), dir.File("to-absent").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // A reader, so that no open of the FIFO for writing waits for one.
    const int fifo_reader = ::open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_reader, 0);
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {dir.File("to-owned"), "it is a symbolic link"},
        {dir.File("to-absent"), "it is a symbolic link"},
        {dir.File("fifo"), "it is not a regular file"},
        {dir.File(""), "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JournalWriter w;
        std::string error;
        EXPECT_FALSE(w.Open(c.path, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(w.IsOpen());
    }
    ::close(fifo_reader);
    EXPECT_EQ(FileText(owned), "keep\n");
    EXPECT_NE(::access(dir.File("absent").c_str(), F_OK), 0);
}

// A journal another user could write to is neither read nor appended to:
// a line "ok" added there would make --resume pass a switch by. Reading it
// may be anyone's; a link is not followed and a FIFO does not hold the run.
TEST(UpgradeJournal, AJournalAnotherUserCouldWriteIsRefused) {
    TempDir dir;
    const std::string line = JournalLine(Record(SwitchResult::Ok));
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        mode_t mode;
        bool others;       // owned by nobody (only when the test runs as root)
        const char* said;  // empty: read and opened
    };
    std::vector<Case> cases = {
        {"mine", 0644, false, ""},
        {"group-reads", 0640, false, ""},
        {"owner-only", 0600, false, ""},
        {"group-writes", 0664, false, "may be written by other users (permissions 0664)"},
        {"others-write", 0646, false, "may be written by other users (permissions 0646)"},
        {"world", 0666, false, "(permissions 0666)"},
    };
    if (root) cases.push_back({"theirs", 0644, true, "belongs to another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        std::ofstream(path, std::ios::binary) << line;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.others) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        JournalContents read;
        std::string error;
        const bool was_read = ReadJournal(path, &read, &error);
        EXPECT_EQ(was_read, *c.said == '\0') << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        if (was_read) {
            EXPECT_EQ(read.records.size(), 1u);
        }
        JournalWriter w;
        error.clear();
        EXPECT_EQ(w.Open(path, &error), *c.said == '\0') << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        w.Close();
        EXPECT_EQ(FileText(path), line);  // nothing added to a refused one
    }
    // Read through neither a link nor a FIFO (with no writer: it would wait).
    ASSERT_EQ(::symlink(dir.File("mine").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    for (const auto& [name, said] : {std::pair{"link", "it is a symbolic link"},
                                     std::pair{"fifo", "it is not a regular file"}}) {
        SCOPED_TRACE(name);
        JournalContents read;
        std::string error;
        ::alarm(5);  // a read that waits for the FIFO's writer ends the test, not hangs it
        EXPECT_FALSE(ReadJournal(dir.File(name), &read, &error));
        ::alarm(0);
        EXPECT_EQ(error, said);
    }
}

// The last record of a run that touched the switch decides; records of runs
// that left it alone do not.
TEST(UpgradeJournal, UpgradedWithImage) {
    using R = SwitchResult;
    struct Case {
        const char* name;
        std::vector<JournalRecord> records;
        bool upgraded;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"ok", {Record(R::Ok)}, true},
        {"ok with another image", {Record(R::Ok, kOther)}, false},
        {"another switch ok", {Record(R::Ok, kImage, kMac2)}, false},
        {"failed", {Record(R::Failed)}, false},
        {"failed, then ok", {Record(R::Failed), Record(R::Ok)}, true},
        {"ok, then failed", {Record(R::Ok), Record(R::Failed)}, false},
        {"ok, then not confirmed", {Record(R::Ok), Record(R::NotConfirmed)}, false},
        {"ok, then abandoned", {Record(R::Ok), Record(R::Abandoned)}, false},
        {"ok, then another image", {Record(R::Ok), Record(R::Ok, kOther)}, false},
        {"ok, then left alone",
         {Record(R::Ok), Record(R::Skipped), Record(R::NotDone), Record(R::NotStarted), Record(R::NotFound)},
         true},
        {"ok, then another switch failed", {Record(R::Ok), Record(R::Failed, kImage, kMac2)}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(UpgradedWithImage(c.records, kMac, kImage), c.upgraded) << c.name;
}

TEST(UpgradeJournal, TimeIsUtcWithMilliseconds) {
    const std::string t = JournalTimeNow();
    ASSERT_EQ(t.size(), 24u) << t;
    EXPECT_EQ(t.substr(0, 2), "20");
    EXPECT_EQ(t[10], 'T');
    EXPECT_EQ(t[19], '.');
    EXPECT_EQ(t.back(), 'Z');
}

}  // namespace
}  // namespace quorwin
