// SPDX-License-Identifier: GPL-3.0-or-later
// Comparing the firmware versions switches report: dotted numbers as
// numbers, blanks around them ignored; anything else byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "protocol/firmware_version.h"

namespace quorwin {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    VersionOrder order;
};

TEST(FirmwareVersion, ComparesDottedNumbersAsNumbers) {
    const VersionCase cases[] = {
        {"2.0.1", "2.0.1", VersionOrder::Same},
        {"2.1.0", "2.0.1", VersionOrder::Newer},   // bytes would agree, numbers decide
        {"2.0.1", "2.1.0", VersionOrder::Older},
        {"2.10.0", "2.9.0", VersionOrder::Newer},  // "1" < "9" as bytes
        {"2.0.1 ", "2.0.1", VersionOrder::Same},   // blanks around it
        {"\t2.0.1", " 2.0.1  ", VersionOrder::Same},
        {"2.1", "2.1.0", VersionOrder::Same},      // a missing part is 0
        {"2.1", "2.1.1", VersionOrder::Older},
        {"02.001", "2.1", VersionOrder::Same},     // leading zeros
        {"10", "9", VersionOrder::Newer},
        {"0", "0.0.0", VersionOrder::Same},
        {"999999999.1", "999999999.0", VersionOrder::Newer},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(CompareFirmwareVersions(c.a, c.b), c.order) << "'" << c.a << "' against '" << c.b << "'";
    }
}

TEST(FirmwareVersion, AnythingElseIsOnlyTheSameBytes) {
    const VersionCase cases[] = {
        {"v2.0.1", "v2.0.1", VersionOrder::Same},
        {"v2.0.1", "2.0.1", VersionOrder::Different},
        {"v2.0.1 ", "v2.0.1", VersionOrder::Different},  // not a version: exactly as given
        {"2.0.1b", "2.0.1", VersionOrder::Different},
        {"2..1", "2.0.1", VersionOrder::Different},
        {"2.0.", "2.0", VersionOrder::Different},
        {".2", "0.2", VersionOrder::Different},
        {"2 .0", "2.0", VersionOrder::Different},
        {"", "", VersionOrder::Same},
        {"", "1.0", VersionOrder::Different},
        {"   ", "", VersionOrder::Different},
        {"1234567890.0", "1234567890.0", VersionOrder::Same},  // too long to be a number: bytes
        {"1234567890.0", "1234567890.00", VersionOrder::Different},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(CompareFirmwareVersions(c.a, c.b), c.order) << "'" << c.a << "' against '" << c.b << "'";
    }
    // A zero byte is no digit.
    EXPECT_EQ(CompareFirmwareVersions(std::string("1.0\0", 4), "1.0"), VersionOrder::Different);
    EXPECT_TRUE(SameFirmwareVersion(" 1.0.0", "1.0"));
    EXPECT_FALSE(SameFirmwareVersion("1.0.1", "1.0"));
}

}  // namespace
}  // namespace quorwin
