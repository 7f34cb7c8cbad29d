// SPDX-License-Identifier: GPL-3.0-or-later
// The reference file: checksum, de-scrambling, fields, the refusals, the
// writer and the quorwin-ecf tool.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/device_info.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "protocol/session_params.h"
#include "protocol_test_support.h"
#include "support/fake_management_transport.h"

namespace quorwin {
namespace {

namespace fs = std::filesystem;
using test::FakeManagementTransport;
using test::MessageLog;

// The substitution as the file format defines it, written out here on its own
// so the tests do not lean on the code they check.
char Scramble(char p) {
    // Going through unsigned char gives a value from 0 to 255, so a high byte such as 0xC3 is 195
    // and is let through by the upper bound instead of turning negative where char is signed.
    int c = static_cast<unsigned char>(p);
    if (c < 32 || c > 127) return p;
    // The 96 values from 32 to 127 are mapped onto themselves. 37 and 96 share no factor, so no
    // two characters give the same result and the step can be undone.
    return static_cast<char>(32 + (37 * (c - 32) + 53) % 96);
}

// One character in, one out: the length is kept, which the size test relies on when it counts
// plain characters.
std::string ScrambleText(const std::string& plain) {
    std::string out;
    for (char c : plain) out += Scramble(c);
    return out;
}

// Being a multiple of 255 and not 0 is the same as folding to 255 for sums up to 0xFFFF: 510 is
// 0x01FE, and 0x01 + 0xFE is 255. This way the check does not depend on FoldedByteSum.
bool PassesChecksum(const std::string& bytes) {
    unsigned total = 0;
    for (char c : bytes) total += static_cast<unsigned char>(c);
    return total > 0 && total % 255 == 0;
}

// label + three letters + rest, scrambled, with the letters chosen so the file
// passes its checksum.
std::string ValidFile(const std::string& label, const std::string& rest) {
    // Three letters give 52 * 52 * 52 combinations to reach a multiple of 255. They go into the
    // label, which the reader ignores, so neither field changes, and the file is always exactly
    // three characters longer than label and rest.
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char a : letters)
        for (char b : letters)
            for (char c : letters) {
                // The checksum covers the bytes as stored, so the text is scrambled before it is
                // summed.
                std::string bytes = ScrambleText(label + a + b + c + rest);
                if (PassesChecksum(bytes)) return bytes;
            }
    // ADD_FAILURE marks the test failed but does not leave the function, so something still has to
    // be returned.
    ADD_FAILURE() << "no padding found";
    return {};
}

// Takes text as bytes in memory, so the field and checksum tests need no file on disk.
ReferenceStatus Parse(const std::string& bytes, SessionParams* out) {
    return ParseReferenceBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// The process id in the name keeps test programs running side by side apart. Within one process
// each call gives the same folder, so tests that use it must clean up after themselves.
fs::path TempDir() {
    fs::path dir = fs::temp_directory_path() / ("quorwin-ref-" + std::to_string(getpid()));
    fs::create_directories(dir / "cfg");
    return dir;
}

// The stream closes when the function returns, so the bytes are on their way to the file before a
// reader or the tool opens it.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as no bytes; no error is raised, and it is the caller's
// comparison that fails.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// For a refused file the three expected numbers are 0, since the reader clears its output and does
// not leave it half filled.
struct FieldCase {
    const char* name;
    std::string plain_rest;  // what follows the first label
    ReferenceStatus status;
    uint32_t product_id;
    uint16_t local_port;
    uint16_t remote_port;
};

// GoogleTest finds this by name and prints the case's name in a failure; without it the struct
// would be shown as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ReferenceFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReferenceFields, YieldsIdentifierAndPorts) {
    const FieldCase& c = GetParam();
    SessionParams p;
    // A value no case expects, so that an output the reader failed to set or clear would be seen.
    p.product_id = 0xDEADBEEF;
    ASSERT_EQ(Parse(ValidFile("ProductID", c.plain_rest), &p), c.status);
    EXPECT_EQ(p.product_id, c.product_id);
    EXPECT_EQ(p.local_port, c.local_port);
    EXPECT_EQ(p.remote_port, c.remote_port);
}

// Both fields are hex: Port=4D80 is 19840, and the remote port is the local one plus 2 in 16 bits,
// so FFFF gives 1. In the Dashes case the identifier takes eight characters, 12-34-56, whose six
// digits fill three bytes, leaving the last 0: 0x12345600. The port takes 1-F4; 1F makes a byte
// and the lone 4 is dropped, giving 0x1F00. The lambda at the end turns each case name into a test
// name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReferenceFields,
    ::testing::Values(
        FieldCase{"Default", "=51570001\r\nPort=4D80\r\n", ReferenceStatus::Ok, 0x51570001, 19840, 19842},
        FieldCase{"Port8000", "=00000001\r\nPort=1F40\r\n", ReferenceStatus::Ok, 1, 8000, 8002},
        FieldCase{"LowerCase", "=0a0b0c0d\r\nPort=1f40\r\n", ReferenceStatus::Ok, 0x0A0B0C0D, 8000, 8002},
        FieldCase{"UpperCase", "=0A0B0C0D\r\nPort=1F40\r\n", ReferenceStatus::Ok, 0x0A0B0C0D, 8000, 8002},
        // Dashes are dropped but count among the characters taken.
        FieldCase{"Dashes", "=12-34-56\r\nPort=1-F4\r\n", ReferenceStatus::Ok, 0x12345600, 0x1F00, 0x1F02},
        FieldCase{"PortWraps", "=51570001\r\nPort=FFFF\r\n", ReferenceStatus::Ok, 0x51570001, 0xFFFF, 1},
        // A field that is not hex, or a port of 0, refuses the file: read as 0
        // it would bind an ephemeral port and send to port 2.
        FieldCase{"IdNotHex", "=5157000G\r\nPort=4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"IdWithSpace", "=5157 001\r\nPort=4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"PortNotHex", "=51570001\r\nPort=4X80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"PortZero", "=51570001\r\nPort=0000\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"PortOnlyDashes", "=51570001\r\nPort=----\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"PortOne", "=51570001\r\nPort=0001\r\n", ReferenceStatus::Ok, 0x51570001, 1, 3},
        // CR LF pairs are taken out in one walk: a stray CR or LF, the second of
        // two pairs in a row, and a pair that a removal forms behind the walk
        // stay in the text, and inside a field they are not digits.
        FieldCase{"StrayCrInId", "=5157\r0001\r\nPort=4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"StrayLfInPort", "=51570001\r\nPort=4D\n80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"TwoPairsInId", "=5157\r\n\r\n0001\r\nPort=4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"PairFormedByARemoval", "=5157\r\r\n\n0001\r\nPort=4D80\r\n", ReferenceStatus::Malformed, 0,
                  0, 0},
        FieldCase{"OnePairInId", "=5157\r\n0001\r\nPort=4D80\r\n", ReferenceStatus::Ok, 0x51570001, 19840,
                  19842},
        FieldCase{"TwoPairsBetweenTheLines", "=51570001\r\n\r\nPort=4D80\r\n", ReferenceStatus::Ok, 0x51570001,
                  19840, 19842},
        FieldCase{"StrayCrAfterThePort", "=51570001\r\nPort=4D80\r\r\n", ReferenceStatus::Ok, 0x51570001, 19840,
                  19842},
        // Control and high bytes in a label are stored as they are and ignored.
        FieldCase{"OddLabelBytes", "\x01\xC3\x7F=51570001\r\nPort=4D80\r\n", ReferenceStatus::Ok, 0x51570001,
                  19840, 19842},
        FieldCase{"OneEquals", "=51570001\r\nPort 4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"NoEquals", " 51570001\r\nPort 4D80\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"ShortPort", "=51570001\r\nPort=4D8\r\n", ReferenceStatus::Malformed, 0, 0, 0},
        FieldCase{"ShortId", "=5157\r\n", ReferenceStatus::Malformed, 0, 0, 0}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A zero byte ends the text: what follows it is not read as digits.
TEST(ReferenceFile, ZeroByteEndsTheText) {
    std::string rest = "=51570001\r\nPort=4D";
    // The zero is appended as a char because a string literal holding it would be cut off there
    // when converted to std::string.
    rest += '\0';
    // Without the zero these digits would follow 4D directly and make a good port. With it the
    // port has two characters instead of four, and the file is malformed.
    rest += "80\r\n";
    SessionParams p;
    EXPECT_EQ(Parse(ValidFile("ProductID", rest), &p), ReferenceStatus::Malformed);
}

TEST(ReferenceFile, ChecksumOtherThan255IsRefused) {
    const std::string good = ValidFile("ProductID", "=51570001\r\nPort=4D80\r\n");
    SessionParams p;
    ASSERT_EQ(Parse(good, &p), ReferenceStatus::Ok);

    std::string folds_to_254 = good;
    // One byte lowered by one lowers the sum by one, from a multiple of 255 to one less, which
    // folds to 254.
    folds_to_254[0] = static_cast<char>(folds_to_254[0] - 1);
    ASSERT_EQ(FoldedByteSum(reinterpret_cast<const uint8_t*>(folds_to_254.data()), folds_to_254.size()), 254);
    EXPECT_EQ(Parse(folds_to_254, &p), ReferenceStatus::BadChecksum);
    // p still held the good file's values from the first Parse, so the zeros show that a refusal
    // clears them.
    EXPECT_EQ(p.product_id, 0u);
    EXPECT_EQ(p.local_port, 0);

    EXPECT_EQ(Parse(std::string(), &p), ReferenceStatus::BadChecksum);
    // Zero bytes sum to 0, which is a multiple of 255 but does not fold to 255, so they are
    // refused.
    EXPECT_EQ(Parse(std::string(4, '\0'), &p), ReferenceStatus::BadChecksum);
}

TEST(ReferenceFile, FoldedByteSum) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t sum;
    };
    // Folding adds the high byte of a 16-bit sum to its low byte until one byte is left. 0xFF +
    // 0x01 is 0x0100, which folds to 1. 257 bytes of 0xFF make 0xFFFF, then 0x01FE, then 255. 258
    // of them make 0x100FE, of which 16 bits keep 0x00FE, or 254.
    const Case cases[] = {
        {{}, 0},
        {{0xFF}, 255},
        {{0xFF, 0x01}, 1},
        {{0x80, 0x7F}, 255},
        {std::vector<uint8_t>(256, 0xFF), 255},  // 0xFF00
        {std::vector<uint8_t>(257, 0xFF), 255},  // 0xFFFF: two folds needed
        {std::vector<uint8_t>(258, 0xFF), 254},  // the carry beyond 16 bits is lost
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoldedByteSum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size() << " bytes";
    }
}

TEST(ReferenceFile, SubstitutionIsTheFormatsAndInvertible) {
    for (int v = 0; v < 256; ++v) {
        const char c = static_cast<char>(v);
        // 127 belongs to the substituted range, which is what makes it 96 characters long; the
        // first byte left alone above it is 128.
        if (v < 32 || v >= 128) {
            EXPECT_EQ(DescrambleChar(c), c) << v;
            EXPECT_EQ(ScrambleChar(c), c) << v;
        } else {
            // The library is compared with this file's own formula first. The round trip below
            // would also pass if both library functions shared a wrong table.
            EXPECT_EQ(ScrambleChar(c), Scramble(c)) << v;
            EXPECT_EQ(DescrambleChar(ScrambleChar(c)), c) << v;
        }
    }
    // Worked by hand: P is 80, so 37 * 48 + 53 = 1829, the remainder by 96 is 5, and 32 + 5 = 37
    // is the percent sign.
    EXPECT_EQ(ScrambleChar('P'), '%');
}

TEST(ReferenceFile, ParseHexText) {
    struct Case {
        const char* text;
        int result;
        std::vector<uint8_t> out;  // the 8 output bytes afterwards, 0xEE untouched
    };
    // A character that is neither a digit nor a dash fails the whole text with nothing written:
    // 12G4 leaves even the first byte at 0xEE, so the text is checked before any output. A digit
    // without a partner is dropped without an error, so ABC gives just 0xAB.
    const Case cases[] = {
        {"00-1a-2B-3c-4D-5e", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xEE, 0xEE}},
        {"12G4", -1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"12 4", -1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"ABC", 0, {0xAB, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"0a", 0, {0x0A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"0A", 0, {0x0A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"", 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"---", 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"fF-00-9a-A9", 0, {0xFF, 0x00, 0x9A, 0xA9, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(8, 0xEE);
        EXPECT_EQ(ParseHexText(c.text, out.data(), out.size()), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // Never more than the room given.
    std::vector<uint8_t> out(4, 0xEE);
    // Ten digits would make five bytes; two are written, and running out of room is still a
    // success.
    EXPECT_EQ(ParseHexText("0102030405", out.data(), 2), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x02, 0xEE, 0xEE}));
}

TEST(ReferenceFile, WriterRoundTripsForManyPortsAndIdentifiers) {
    // An identifier of 0 is among them because, unlike a port of 0, it is accepted when read back.
    const uint32_t ids[] = {0x51570001, 0x00000000, 0xFFFFFFFF, 0x0A0B0C0D};
    for (uint32_t id : ids) {
        // The counter is wider than a port: in 16 bits it would wrap past 0xFFFF and the loop
        // would never end. Steps of 97 sample the range and start with port 0.
        for (uint32_t port = 0; port <= 0xFFFF; port += 97) {
            const std::string bytes = MakeReferenceFile(id, static_cast<uint16_t>(port));
            ASSERT_TRUE(PassesChecksum(bytes)) << std::hex << id << " " << port;
            ASSERT_LE(bytes.size(), kReferenceFileMax);
            SessionParams p;
            if (port == 0) {  // written all the same, but no port to bind
                EXPECT_EQ(Parse(bytes, &p), ReferenceStatus::Malformed) << std::hex << id;
                continue;
            }
            ASSERT_EQ(Parse(bytes, &p), ReferenceStatus::Ok) << std::hex << id << " " << port;
            EXPECT_EQ(p.product_id, id);
            EXPECT_EQ(p.local_port, port);
            // Two CR LF lines, the second as written.
            ASSERT_GE(bytes.size(), 2u);
            // CR and LF lie below 32 and are not substituted, so they can be looked for in the
            // scrambled bytes directly.
            EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
            char second[16];
            std::snprintf(second, sizeof second, "Port=%04X\r\n", port);
            // The last 11 characters are Port= (5), four hex digits and CR LF. The padding that
            // settles the checksum must therefore lie before this line.
            EXPECT_EQ(bytes.substr(bytes.size() - 11), ScrambleText(second));
        }
    }
}

// A session on the fake transport, with the fake kept at hand: start-up is
// seen opening (or not opening) the transport without a socket.
struct FakeSession {
    // The raw pointer is declared before the session and so is set first; the session's
    // initialiser then reads it to take ownership. Swapping the two members would hand over an
    // unset pointer.
    FakeSession() : fake(new FakeManagementTransport), session(std::unique_ptr<ManagementTransport>(fake)) {}
    FakeManagementTransport* fake;  // owned by the session
    Session session;
};

// Gives each test a fresh folder with an empty cfg in it. The removal in TearDown matters because
// the next test in this process gets the same path.
class ReferenceFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TempDir(); }
    void TearDown() override { fs::remove_all(dir_); }
    // Only names the file; a test that wants it there has to write it.
    std::string DefineEcf() const { return (dir_ / "cfg" / "define.ecf").string(); }
    fs::path dir_;
};

TEST_F(ReferenceFileOnDisk, SizeLimitIs256Bytes) {
    const std::string rest = "=0A0B0C0D\r\nPort=1F40\r\n";
    // "ProductID" grown so the whole file is exactly 256 bytes.
    const std::string label = "ProductID" + std::string(256 - 9 - 3 - rest.size(), 'x');
    // The rest is 22 characters, so the label carries 222 x's: 9 + 222 + 3 letters + 22 = 256.
    const std::string full = ValidFile(label, rest);
    ASSERT_EQ(full.size(), 256u);
    WriteFile(dir_ / "full.ecf", full);
    SessionParams p;
    EXPECT_EQ(ReadReferenceFileAt((dir_ / "full.ecf").string(), &p), ReferenceStatus::Ok);
    EXPECT_EQ(p.product_id, 0x0A0B0C0Du);
    EXPECT_EQ(p.local_port, 8000);

    // One character more, and again a good checksum, so the length is the only reason left to
    // refuse it.
    const std::string over = ValidFile(label + "x", rest);
    ASSERT_EQ(over.size(), 257u);
    WriteFile(dir_ / "over.ecf", over);
    EXPECT_EQ(ReadReferenceFileAt((dir_ / "over.ecf").string(), &p), ReferenceStatus::TooLong);
    // The values read from full.ecf just before are gone: a file refused for its length clears the
    // output as well.
    EXPECT_EQ(p.product_id, 0u);

    EXPECT_EQ(ReadReferenceFileAt((dir_ / "absent.ecf").string(), &p), ReferenceStatus::Missing);
    EXPECT_EQ(ReadReferenceFileAt(dir_.string(), &p), ReferenceStatus::Missing);  // a folder
}

TEST_F(ReferenceFileOnDisk, StartupRefusesABadFileWithItsOwnMessage) {
    const std::string checksum_text =
        "Reference file'define.ecf' checksum error,\n and it will cause the program to excute failure.";
    const std::string malformed_text = "Reference file'define.ecf' holds no product identifier and port.";
    struct Case {
        const char* name;
        bool write;
        std::string bytes;
        std::string text;
        ReferenceStatus status;
    };
    std::string bad_sum = ValidFile("ProductID", "=51570001\r\nPort=4D80\r\n");
    // The sum is now one above a multiple of 255, so only the checksum is wrong; the fields are
    // those of a good file.
    bad_sum[0] = static_cast<char>(bad_sum[0] + 1);
    // Each reason to refuse has its own status, but the malformed cases share one text. The 300
    // x's also fail the checksum, their sum of 36000 leaving 45 by 255, so TooLong shows that the
    // length is judged first.
    const Case cases[] = {
        {"missing", false, "", "Reference file'define.ecf' is missing or unreadable.", ReferenceStatus::Missing},
        {"too long", true, std::string(300, 'x'), "Reference file'define.ecf' is longer than 256 bytes.",
         ReferenceStatus::TooLong},
        {"checksum", true, bad_sum, checksum_text, ReferenceStatus::BadChecksum},
        {"one equals", true, ValidFile("ProductID", "=51570001\r\nPort 4D80\r\n"), malformed_text,
         ReferenceStatus::Malformed},
        {"id not hex", true, ValidFile("ProductID", "=5157000G\r\nPort=4D80\r\n"), malformed_text,
         ReferenceStatus::Malformed},
        {"port 0", true, ValidFile("ProductID", "=51570001\r\nPort=0000\r\n"), malformed_text,
         ReferenceStatus::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote, so the missing case does not depend on its place
        // in the table. Removing a file that is not there is no error.
        fs::remove(dir_ / "cfg" / "define.ecf");
        if (c.write) WriteFile(dir_ / "cfg" / "define.ecf", c.bytes);
        FakeSession f;
        f.session.SetReferenceFilePath(DefineEcf());
        // Set to values other than 0, so that the zeros checked below can only come from the
        // failed start-up.
        f.session.SetSessionParams(SessionParams{1, 2, 3});
        MessageLog rec;
        const StartupOutcome outcome = StartProtocol(f.session, rec);
        EXPECT_EQ(outcome.result, StartupResult::ReferenceFile);
        EXPECT_EQ(outcome.reference, c.status);
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0].text, c.text);
        EXPECT_EQ(rec.messages[0].caption, "file error");
        EXPECT_EQ(rec.messages[0].icon, ICON_ERROR);
        // The file is read before the transport is touched. Opened first, the socket would have to
        // be bound to a port not yet known.
        EXPECT_EQ(f.fake->OpenCount(), 0) << "no socket without a good file";
        EXPECT_FALSE(f.session.Transport().IsOpen());
        SessionParams p;
        f.session.GetSessionParams(&p);
        EXPECT_EQ(p.product_id, 0u);
        EXPECT_EQ(p.local_port, 0);
        EXPECT_EQ(p.remote_port, 0);
        // The plain reader has no message sink and tells failure by 0 alone, where StartProtocol
        // gives the reason.
        EXPECT_EQ(ReadReferenceFile(f.session), 0);
    }
}

TEST_F(ReferenceFileOnDisk, StartupReadsTheSessionsFileAndOpensItsPort) {
    // The port 0x1F40 is 8000, so the remote port expected below is 8002.
    WriteFile(dir_ / "cfg" / "define.ecf", MakeReferenceFile(0x0A0B0C0D, 0x1F40));
    FakeSession f;
    f.session.SetReferenceFilePath(DefineEcf());
    MessageLog rec;
    const StartupOutcome outcome = StartProtocol(f.session, rec);
    ASSERT_TRUE(outcome.Ok());
    EXPECT_EQ(outcome.reference, ReferenceStatus::Ok);
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_EQ(f.session.Params().product_id, 0x0A0B0C0Du);
    EXPECT_EQ(f.session.Params().local_port, 8000);
    EXPECT_EQ(f.session.Params().remote_port, 8002);
    EXPECT_TRUE(f.session.Transport().IsOpen());
    EXPECT_EQ(f.fake->LocalPort(), 8000);

    // Another session reads its own file, not this one's.
    FakeSession other;
    // Path and parameters belong to the session and not to the process: the good file read by the
    // first session must not be found here.
    other.session.SetReferenceFilePath((dir_ / "absent.ecf").string());
    EXPECT_EQ(ReadReferenceFile(other.session), 0);
    EXPECT_EQ(other.session.Params().product_id, 0u);
}

TEST_F(ReferenceFileOnDisk, StartupClearsTheProtocolRecordsFirst) {
    FakeSession f;
    DeviceInfo d;
    d.ip_address = 5;
    d.mac = {1, 2, 3, 4, 5, 6};
    f.session.SettingRequestSent(d, SettingKind::DhcpRefresh);
    // The answer repeats the command and mac of the request sent above, which ties it to that
    // request. The session then holds both a sent setting and an answer for the clear to remove.
    SettingAnswer refused;
    refused.command = CMD_DHCP_REFRESH;
    refused.mac = d.mac;
    refused.code = RESULT_PASSWORD;
    f.session.SettingAnswered(refused);
    // Makes sure there is an answer to lose; otherwise the last check of this test would hold
    // without any clearing.
    ASSERT_TRUE(f.session.SettingRequestAnswer().has_value());
    f.session.SetReferenceFilePath(DefineEcf());
    MessageLog rec;
    // Start-up fails here for want of a file, and the records are cleared all the same, so the
    // clearing cannot wait for a successful read.
    EXPECT_EQ(ProtocolStartup(f.session, rec), 0);  // no file
    EXPECT_EQ(f.session.GetPendingSetting().dhcp_refresh_pending, 0);
    EXPECT_EQ(f.session.GetSelectedDevice().ip_address, 0u);
    EXPECT_EQ(f.session.LastSentSettingRecord().ip_address, 0u);
    EXPECT_FALSE(f.session.SettingRequestAnswer().has_value());
}

TEST(ReferenceFilePath, BesideTheExecutable) {
    // On Linux this link names the running program, so the expected folder does not depend on the
    // directory the tests are started from.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    // The + 1 keeps the closing slash, so names can be appended directly.
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(GetCfgFilePath(CFG_SYS_LOG), folder + "cfg/sys.log");
    EXPECT_EQ(GetCfgFilePath(CFG_DEFINE_ECF), folder + "cfg/define.ecf");
    EXPECT_EQ(GetCfgFilePath(CFG_MONITOR_CFG), folder + "cfg/monitor.cfg");
    // An index outside the known files gives the folder alone. EcfTool::Run uses this with -1 to
    // find the tool.
    EXPECT_EQ(GetCfgFilePath(3), folder);
    EXPECT_EQ(GetCfgFilePath(-1), folder);

    // A session reads the file beside the executable unless given another;
    // its own path changes nothing outside it.
    FakeSession f;
    EXPECT_EQ(f.session.ReferenceFilePath(), folder + "cfg/define.ecf");
    // The path need not exist: setting it only stores it, and nothing is read until start-up or
    // ReadReferenceFile.
    f.session.SetReferenceFilePath("/tmp/elsewhere/cfg/define.ecf");
    EXPECT_EQ(f.session.ReferenceFilePath(), "/tmp/elsewhere/cfg/define.ecf");
    EXPECT_EQ(GetCfgFilePath(CFG_DEFINE_ECF), folder + "cfg/define.ecf");
    f.session.SetReferenceFilePath("");
    EXPECT_EQ(f.session.ReferenceFilePath(), folder + "cfg/define.ecf");
}

TEST(ReferenceFilePath, TheBuildsDefaultFileReads) {
    FakeSession f;
    // No path is set, so this reads cfg/define.ecf beside the test program. The build has to put
    // that file there, and a change to its identifier or port must be repeated here.
    ASSERT_EQ(ReadReferenceFile(f.session), 1);
    SessionParams p;
    f.session.GetSessionParams(&p);
    EXPECT_EQ(p.product_id, 0x51570001u);
    EXPECT_EQ(p.local_port, 19840);
    EXPECT_EQ(p.remote_port, 19842);
    EXPECT_EQ(f.fake->OpenCount(), 0) << "reading the file opens nothing";
}

// quorwin-ecf lies beside the test executable.
class EcfTool : public ReferenceFileOnDisk {
protected:
    // Returns the tool's exit code, or -1 if it did not exit normally. The line goes through a
    // shell with args unquoted, so a test can put a redirection in them. Errors go to the file
    // err, which each run overwrites, so it has to be read before the next one.
    int Run(const std::string& args) {
        const std::string cmd = GetCfgFilePath(-1) + "quorwin-ecf " + args + " 2>" + (dir_ / "err").string();
        int status = std::system(cmd.c_str());
        // std::system gives a wait status and not the exit code itself. A tool that is not there
        // makes the shell exit with 127, which matches neither the 0 nor the 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(EcfTool, WritesAFileTheReaderAccepts) {
    const fs::path out = dir_ / "a.ecf";
    // The identifier mixes upper and lower case, and the port is given in hex as in the file
    // itself.
    ASSERT_EQ(Run("--product-id 0a0B0c0D --port 1F40 --output " + out.string()), 0);
    SessionParams p;
    ASSERT_EQ(ReadReferenceFileAt(out.string(), &p), ReferenceStatus::Ok);
    EXPECT_EQ(p.product_id, 0x0A0B0C0Du);
    EXPECT_EQ(p.local_port, 8000);
    EXPECT_EQ(p.remote_port, 8002);

    const fs::path out2 = dir_ / "b.ecf";
    // The short option and the other order are accepted too. FFFF + 2 wraps in 16 bits, hence the
    // remote port of 1.
    ASSERT_EQ(Run("-o " + out2.string() + " --port FFFF --product-id 00000001"), 0);
    ASSERT_EQ(ReadReferenceFileAt(out2.string(), &p), ReferenceStatus::Ok);
    EXPECT_EQ(p.product_id, 1u);
    EXPECT_EQ(p.remote_port, 1);

    // Without --output the file goes to standard output, unchanged.
    const fs::path out3 = dir_ / "c.ecf";
    ASSERT_EQ(Run("--product-id 51570001 --port 4D80 >" + out3.string()), 0);
    // The tool's output must equal the library writer's byte for byte; a log line or an extra
    // newline on standard output would break it.
    EXPECT_EQ(ReadFile(out3), MakeReferenceFile(0x51570001, 0x4D80));
}

TEST_F(EcfTool, BadArgumentsPrintUsageAndExit2) {
    // The identifier needs exactly eight digits and the port four: seven and nine are refused. The
    // tool is stricter than the reader, which drops dashes, so 4D-8 fails here. The last three are
    // an unknown option and two options without their value.
    const char* cases[] = {
        "",
        "--product-id 51570001",
        "--port 4D80",
        "--product-id 5157001 --port 4D80",
        "--product-id 515700011 --port 4D80",
        "--product-id 51570001 --port 4G80",
        "--product-id 51570001 --port 4D-8",
        "--product-id 51570001 --port 4D80 --colour red",
        "--product-id 51570001 --port",
        "--product-id 51570001 --port 4D80 -o",
    };
    for (const char* args : cases) {
        // Exit code 2 stands for wrong usage, and the usage text is looked for on the error
        // stream, where it cannot mix with a file written to standard output.
        EXPECT_EQ(Run(args), 2) << args;
        EXPECT_NE(ReadFile(dir_ / "err").find("usage: quorwin-ecf"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace quorwin
