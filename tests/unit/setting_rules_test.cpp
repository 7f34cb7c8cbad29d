// SPDX-License-Identifier: GPL-3.0-or-later
// The settings rules that the dialogs and the command line share: each text
// field, the addresses, a whole configuration and a password change, with the
// texts they refuse with. The command line's reading of what was typed feeds
// them, and is checked here with them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli_text.h"
#include "operations/setting_rules.h"

namespace quorwin {
namespace {

// Packs four octets into one number with the first in the top byte, so Ip(10, 77, 0, 11) is
// 0x0A4D000B. The parts are not masked: a value above 255 would spill into the octet before it.
// Unsigned operands keep a first octet of 128 or more clear of signed overflow.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Parentheses pick the count-and-character constructor; braces would go for the initializer-list
// one instead.
std::u32string Repeat(std::size_t n, char32_t c) { return std::u32string(n, c); }
// Turns an accepted result (null) into an empty string, so that refusals compare by their
// characters and not by pointer, and no string is built from null. A refusal text in the tables
// therefore has to be non-empty to differ from acceptance.
std::string Text(const char* refusal) { return refusal == nullptr ? std::string() : std::string(refusal); }

// Each row runs one field through CheckSettingText. The limits are tried from both sides, 20 and
// 21 characters, and the row of twenty n's plus a euro sign breaks both rules at once: 21
// characters, yet NotLatin1 is expected, which fixes the order of the two checks.
TEST(SettingRules, EachTextFieldJudgesItsCharactersThenItsLength) {
    struct Case {
        const char* name;
        SettingText field;
        std::u32string typed;
        const char* refusal;  // null: accepted
        // Given in just those rows that have a refusal text; the loop uses it to choose between
        // the refused and the accepted checks.
        std::optional<InputFault> fault;
        std::string bytes;  // what the switch stores when accepted
    };
    // Four characters, well within the length limit, but U+20AC lies above U+00FF and so has no
    // single Latin-1 byte. Only the character rule can refuse it.
    const std::u32string euro = U"caf\u20AC";
    const Case cases[] = {
        {"empty name", SettingText::SystemName, U"", nullptr, {}, ""},
        {"name of 20", SettingText::SystemName, Repeat(20, U'n'), nullptr, {}, std::string(20, 'n')},
        {"name of 21", SettingText::SystemName, Repeat(21, U'n'), "System name must be 0-20 characters.",
         InputFault::Length, ""},
        {"Latin-1 name is one byte a character", SettingText::SystemName, U"caf\u00E9", nullptr, {}, "caf\xE9"},
        {"name outside Latin-1", SettingText::SystemName, euro, "System name must use Latin-1 characters only.",
         InputFault::NotLatin1, ""},
        // 20 characters but a switch would need more than one byte for one of them.
        {"characters before length", SettingText::SystemName, Repeat(20, U'n') + U"\u20AC",
         "System name must use Latin-1 characters only.", InputFault::NotLatin1, ""},
        {"empty location", SettingText::Location, U"", nullptr, {}, ""},
        {"location of 21", SettingText::Location, Repeat(21, U'l'), "Location must be 0-20 characters.",
         InputFault::Length, ""},
        {"location outside Latin-1", SettingText::Location, U"\u0100", "Location must use Latin-1 characters only.",
         InputFault::NotLatin1, ""},
        {"empty password", SettingText::Password, U"", "Password must be 1-20 characters.", InputFault::Length, ""},
        {"password of 1", SettingText::Password, U"p", nullptr, {}, "p"},
        {"password of 20 Latin-1", SettingText::Password, Repeat(20, U'\u00FF'), nullptr, {}, std::string(20, '\xFF')},
        {"password of 21", SettingText::Password, Repeat(21, U'p'), "Password must be 1-20 characters.",
         InputFault::Length, ""},
        // Half a surrogate pair reaches the rules as U+FFFD.
        {"password with a replacement character", SettingText::Password, U"pw\uFFFD",
         "Password must use Latin-1 characters only.", InputFault::NotLatin1, ""},
        {"password with a character beyond the BMP", SettingText::Password, U"pw\U0001F511",
         "Password must use Latin-1 characters only.", InputFault::NotLatin1, ""},
        {"empty old password", SettingText::OldPassword, U"", "Old password length must be 1-20 characters.",
         InputFault::Length, ""},
        {"old password outside Latin-1", SettingText::OldPassword, U"\u20AC",
         "Old password must use Latin-1 characters only.", InputFault::NotLatin1, ""},
        {"new password of 21", SettingText::NewPassword, Repeat(21, U'n'),
         "New password length must be 1-20 characters.", InputFault::Length, ""},
        {"new password outside Latin-1", SettingText::NewPassword, U"s\u20AC",
         "New password must use Latin-1 characters only.", InputFault::NotLatin1, ""},
        {"new password of 20", SettingText::NewPassword, Repeat(20, U'n'), nullptr, {}, std::string(20, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that no row expects as output. It must survive a refusal, and an accepted empty
        // name must replace it with an empty string.
        std::string bytes = "untouched";
        const InputVerdict v = CheckSettingText(c.field, c.typed, &bytes);
        EXPECT_EQ(Text(v ? v->text : nullptr), Text(c.refusal));
        if (c.fault) {
            // Guards the dereference below. A failure here leaves the whole test, so the rows
            // after it are not run.
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->fault, *c.fault);
            EXPECT_EQ(bytes, "untouched");
        } else {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    // The password the configuration, DHCP refresh and upgrade take is the "Password" field.
    std::string bytes;
    EXPECT_EQ(Text(CheckPassword(U"", &bytes)->text), "Password must be 1-20 characters.");
    EXPECT_FALSE(CheckPassword(U"p\u00E4ss", &bytes).has_value());
    // A hex escape takes in every hex digit that follows it. This literal works because 's' is not
    // one; a letter from a to f there would need the string split in two.
    EXPECT_EQ(bytes, "p\xE4ss");
}

// Several rows break more than one rule, and the expected text shows which is judged first: an
// empty address, then an empty mask, then an empty gateway, then the host part, and last whether
// the gateway shares the subnet.
TEST(SettingRules, AddressesOfASwitchWithDhcpOff) {
    struct Case {
        const char* name;
        uint32_t ip, mask, gateway;
        const char* refusal;
    };
    const uint32_t m24 = Ip(255, 255, 255, 0);
    const Case cases[] = {
        {"all empty: the address first", 0, 0, 0, "Illegal IP address!"},
        {"mask empty", Ip(192, 168, 1, 10), 0, 0, "Illegal subnet mask!"},
        {"gateway empty", Ip(192, 168, 1, 10), m24, 0, "Illegal gateway!"},
        {"network address", Ip(192, 168, 1, 0), m24, Ip(192, 168, 1, 1), "Illegal subnet mask!"},
        {"broadcast address", Ip(192, 168, 1, 255), m24, Ip(192, 168, 1, 1), "Illegal subnet mask!"},
        {"host mask passes", Ip(192, 168, 1, 1), Ip(255, 255, 255, 255), Ip(192, 168, 1, 1), nullptr},
        {"gateway elsewhere", Ip(192, 168, 1, 10), m24, Ip(192, 168, 2, 1),
         "Gateway and IP address are not in the same subnet. "},
        {"gateway in the subnet", Ip(192, 168, 1, 10), m24, Ip(192, 168, 1, 1), nullptr},
        {"host part checked before the gateway", Ip(10, 77, 0, 0), m24, Ip(10, 78, 0, 1), "Illegal subnet mask!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputVerdict v = CheckAddresses(c.ip, c.mask, c.gateway);
        EXPECT_EQ(Text(v ? v->text : nullptr), Text(c.refusal));
        if (v) {
            // The refusals differ in text only: address, mask and gateway all report the same kind
            // of fault.
            EXPECT_EQ(v->fault, InputFault::Address);
        }
    }
}

// A switch as it was found: DHCP off at 10.77.0.11/24.
DeviceInfo Found() {
    DeviceInfo d;
    // Each text is stored along with its length field, because TextOf later reads the two
    // together.
    SetText(d.system_name, &d.system_name_len, kShortTextMax, "edge");
    SetText(d.location, &d.location_len, kShortTextMax, "rack 2");
    // The refusal checks below look for this value to see that the password was not replaced.
    SetText(d.password, &d.password_len, kShortTextMax, "old");
    d.ip_address = Ip(10, 77, 0, 11);
    d.subnet_mask = Ip(255, 255, 255, 0);
    d.gateway = Ip(10, 77, 0, 1);
    d.dhcp_enabled = 0;
    return d;
}

// The first rows start with everything wrong and put right one field at a time: a long name, a
// long location, an empty password and zero addresses. The refusal moves on from name to location
// to password to address, which proves the order.
TEST(SettingRules, ConfigurationInTheDialogsOrder) {
    struct Case {
        const char* name;
        ConfigurationInput in;
        const char* refusal;
        // When accepted: what the request is built from.
        std::string system_name, location, password;
        uint16_t dhcp;
        uint32_t ip;
    };
    // An absent name and an empty one mean different things here: std::nullopt keeps "edge" in the
    // record, while U"" overwrites it with an empty text.
    auto input = [](std::optional<std::u32string> name, std::optional<std::u32string> location,
                    std::u32string password, bool dhcp, uint32_t ip, uint32_t mask, uint32_t gateway) {
        ConfigurationInput in;
        in.system_name = std::move(name);
        in.location = std::move(location);
        in.password = std::move(password);
        in.dhcp = dhcp;
        in.ip = ip;
        in.mask = mask;
        in.gateway = gateway;
        return in;
    };
    const uint32_t m24 = Ip(255, 255, 255, 0);
    const Case cases[] = {
        {"name before location and password", input(Repeat(21, U'n'), Repeat(21, U'l'), U"", false, 0, 0, 0),
         "System name must be 0-20 characters.", "", "", "", 0, 0},
        {"location before password", input(U"n", Repeat(21, U'l'), U"", false, 0, 0, 0),
         "Location must be 0-20 characters.", "", "", "", 0, 0},
        {"password before addresses", input(U"n", U"l", U"", false, 0, 0, 0), "Password must be 1-20 characters.",
         "", "", "", 0, 0},
        {"password outside Latin-1", input(U"n", U"l", U"pw\u20AC", false, 0, 0, 0),
         "Password must use Latin-1 characters only.", "", "", "", 0, 0},
        {"addresses with DHCP off", input(U"n", U"l", U"pw", false, 0, 0, 0), "Illegal IP address!", "", "", "", 0,
         0},
        {"DHCP on reads no address", input(U"", U"", U"pw", true, 0, 0, 0), nullptr, "", "", "pw", 1,
         Ip(10, 77, 0, 11)},
        {"DHCP off takes the addresses",
         input(U"caf\u00E9", U"lab", U"secret", false, Ip(10, 77, 0, 31), m24, Ip(10, 77, 0, 1)), nullptr,
         "caf\xE9", "lab", "secret", 0, Ip(10, 77, 0, 31)},
        // The command line sets only what it is given: the names stay the switch's.
        {"names not given stay", input(std::nullopt, std::nullopt, U"pw", false, Ip(10, 77, 0, 11), m24,
                                       Ip(10, 77, 0, 1)),
         nullptr, "edge", "rack 2", "pw", 0, Ip(10, 77, 0, 11)},
        {"a name not given is not judged", input(std::nullopt, U"\u20AC", U"pw", true, 0, 0, 0),
         "Location must use Latin-1 characters only.", "", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row, since an accepted row overwrites it and would spoil the
        // next row's comparison.
        DeviceInfo record = Found();
        const InputVerdict v = CheckConfiguration(c.in, &record);
        EXPECT_EQ(Text(v ? v->text : nullptr), Text(c.refusal));
        if (v) {
            // A refusal leaves the record as it was.
            EXPECT_EQ(TextOf(record.system_name, record.system_name_len), "edge");
            EXPECT_EQ(TextOf(record.password, record.password_len), "old");
            EXPECT_EQ(record.ip_address, Found().ip_address);
            // In refused rows the remaining columns are only filler, so they must not be compared.
            continue;
        }
        EXPECT_EQ(TextOf(record.system_name, record.system_name_len), c.system_name);
        EXPECT_EQ(TextOf(record.location, record.location_len), c.location);
        EXPECT_EQ(TextOf(record.password, record.password_len), c.password);
        EXPECT_EQ(record.dhcp_enabled, c.dhcp);
        EXPECT_EQ(record.ip_address, c.ip);
    }
}

// The old password is judged first, then the new one, then the confirmation. On acceptance the old
// one typed lands in the record's password and the new one in new_password, side by side.
TEST(SettingRules, PasswordChange) {
    struct Case {
        const char* name;
        // Filled by position: old password, new password, confirmation.
        PasswordChangeInput in;
        const char* refusal;
        // Every row with a refusal text must give this, because the loop dereferences it without a
        // check.
        std::optional<InputFault> fault;
    };
    // The confirmation is only compared, never judged by itself: one outside Latin-1 gives
    // Mismatch and not NotLatin1. Where the new password itself is at fault, the confirmation
    // repeats it, so a mismatch cannot be the cause of the refusal.
    const Case cases[] = {
        {"all empty: the old password first", {U"", U"", U""}, "Old password length must be 1-20 characters.",
         InputFault::Length},
        {"old of 21", {Repeat(21, U'o'), U"n", U"n"}, "Old password length must be 1-20 characters.",
         InputFault::Length},
        {"old outside Latin-1", {U"\u20AC", U"n", U"n"}, "Old password must use Latin-1 characters only.",
         InputFault::NotLatin1},
        {"new empty", {U"old", U"", U""}, "New password length must be 1-20 characters.", InputFault::Length},
        {"new of 21", {U"old", Repeat(21, U'n'), Repeat(21, U'n')}, "New password length must be 1-20 characters.",
         InputFault::Length},
        {"new outside Latin-1", {U"old", U"s\u20AC", U"s\u20AC"}, "New password must use Latin-1 characters only.",
         InputFault::NotLatin1},
        {"confirmation differs in case", {U"old", U"Secret", U"secret"}, "Confirm password error.",
         InputFault::Mismatch},
        {"confirmation empty", {U"old", U"secret", U""}, "Confirm password error.", InputFault::Mismatch},
        // Sent as it is, '?' would stand for the euro sign and match.
        {"confirmation outside Latin-1", {U"old", U"s?", U"s\u20AC"}, "Confirm password error.",
         InputFault::Mismatch},
        {"Latin-1 passes", {U"\u00E4lt", U"n\u00EAu", U"n\u00EAu"}, nullptr, {}},
        {"new equal to old", {U"same", U"same", U"same"}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfo record = Found();
        const InputVerdict v = CheckPasswordChange(c.in, &record);
        EXPECT_EQ(Text(v ? v->text : nullptr), Text(c.refusal));
        if (v) {
            EXPECT_EQ(v->fault, *c.fault);
            EXPECT_EQ(TextOf(record.password, record.password_len), "old");
            // Found() stores no new password, so a length of zero shows that a refused change left
            // none behind.
            EXPECT_EQ(record.new_password_len, 0);
            continue;
        }
        std::string old_bytes, new_bytes;
        // The expected bytes come from the same conversion to Latin-1, so U+00EA is expected as
        // the one byte 0xEA. If the conversion failed, the comparisons below would mean nothing,
        // hence ASSERT.
        ASSERT_TRUE(SwitchBytesOf(c.in.old_password, &old_bytes));
        ASSERT_TRUE(SwitchBytesOf(c.in.new_password, &new_bytes));
        EXPECT_EQ(TextOf(record.password, record.password_len), old_bytes);
        EXPECT_EQ(TextOf(record.new_password, record.new_password_len), new_bytes);
    }
}

// What the command line reads from its arguments, password files, the
// environment and the terminal, as the rules get it.
TEST(SettingRules, CommandLineTextAsCharacters) {
    struct Case {
        const char* name;
        std::string typed;
        std::u32string characters;
        const char* refusal;  // of the "Password" field
        std::string bytes;
    };
    // The bytes C3 BC decode to U+00FC, and a lone FC, which is not UTF-8, is taken as U+00FC too,
    // so both end as the byte FC. The choice is made for the whole text: C3 A4 alone would be one
    // letter, but the FF after it makes three characters of the three bytes.
    const Case cases[] = {
        {"ASCII", "secret", U"secret", nullptr, "secret"},
        {"UTF-8 Latin-1 letter", "B\xC3\xBCro", U"B\u00FCro", nullptr, "B\xFCro"},
        {"UTF-8 outside Latin-1", "\xE4\xB8\xAD", U"\u4E2D", "Password must use Latin-1 characters only.", ""},
        {"four-byte UTF-8", "k\xF0\x9F\x94\x91", U"k\U0001F511", "Password must use Latin-1 characters only.", ""},
        // Not UTF-8: a Latin-1 terminal's bytes, each a character.
        {"Latin-1 byte", "B\xFCro", U"B\u00FCro", nullptr, "B\xFCro"},
        {"overlong form is no UTF-8", "\xC0\xAF", U"\u00C0\u00AF", nullptr, "\xC0\xAF"},
        {"cut sequence is no UTF-8", "ab\xC3", U"ab\u00C3", nullptr, "ab\xC3"},
        {"one bad byte makes all of it bytes", "\xC3\xA4\xFF", U"\u00C3\u00A4\u00FF", nullptr, "\xC3\xA4\xFF"},
        {"empty", "", U"", "Password must be 1-20 characters.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u32string characters = cli::TypedCharacters(c.typed);
        // Checked before the password rule, so that a failure shows which of the two steps went
        // wrong.
        EXPECT_EQ(characters, c.characters);
        std::string bytes;
        const InputVerdict v = CheckPassword(characters, &bytes);
        EXPECT_EQ(Text(v ? v->text : nullptr), Text(c.refusal));
        if (!v) {
            // Compared only on acceptance; the column is left empty in the refused rows.
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace quorwin
