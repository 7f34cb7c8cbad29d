// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON texts other programs read: one object a line with a blank after
// each colon and comma, nested values alike, arrays of objects one a line,
// and every control character as \u00xx whatever nlohmann-json would write.
#include <gtest/gtest.h>

#include <string>

#include "operations/json_text.h"

namespace quorwin {
namespace {

TEST(JsonText, LayoutOfValues) {
    Json answer;
    answer["target"] = Latin1Json("10.77.0.11");
    answer["count"] = 3;
    answer["none"] = nullptr;
    Json inner;
    inner["z"] = false;
    inner["a"] = Json::array({1, "x", Json::array()});
    answer["switch"] = inner;
    answer["empty"] = Json::object();
    struct Case {
        const char* what;
        Json value;
        std::string line;
    };
    const Case cases[] = {
        {"keys in the order set, objects nested", answer,
         "{\"target\": \"10.77.0.11\", \"count\": 3, \"none\": null, \"switch\": {\"z\": false, \"a\": [1, \"x\", []]}, "
         "\"empty\": {}}"},
        {"a text alone", Latin1Json("a b"), "\"a b\""},
        {"C0 controls, short forms included", Latin1Json("\b\t\n\f\r\x01\x1F"),
         "\"\\u0008\\u0009\\u000a\\u000c\\u000d\\u0001\\u001f\""},
        {"DEL and C1", Latin1Json("\x7F\x80\x9F"), "\"\\u007f\\u0080\\u009f\""},
        {"the first Latin-1 letters past C1", Latin1Json("\xA0\xC0\xFF"), "\"\xC2\xA0\xC3\x80\xC3\xBF\""},
        {"escapes stay escapes", Latin1Json("\\n\\\"\""), "\"\\\\n\\\\\\\"\\\"\""},
        {"a key of controls", Json::object({{"k\n", 1}}), "{\"k\\u000a\": 1}"},
        // Only what bypassed Latin1Json can be no UTF-8: replaced, never thrown.
        {"bytes that are no UTF-8", Json("a\xFF"), "\"a\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonLine(c.value), c.line) << c.what;
}

TEST(JsonText, ArraysOneElementALine) {
    EXPECT_EQ(JsonLines(Json::array()), "[]\n");
    EXPECT_EQ(JsonLines(Json::array({Json::object({{"a", 1}}), Json::object({{"b", nullptr}})})),
              "[\n  {\"a\": 1},\n  {\"b\": null}\n]\n");
}

TEST(JsonText, Latin1BytesOfReadTexts) {
    struct Case {
        const char* what;
        std::string utf8, bytes;
    };
    const Case cases[] = {
        {"ASCII", "QS-2400", "QS-2400"},
        {"Latin-1 letters", "B\xC3\xBCro \xC3\xBF", "B\xFCro \xFF"},
        {"C1 and NUL", std::string("\xC2\x80\0", 3), std::string("\x80\0", 2)},
        {"beyond Latin-1", "\xE2\x82\xAC-\xF0\x9F\x98\x80-\xC4\x80", "?-?-?"},
    };
    for (const Case& c : cases) EXPECT_EQ(Latin1Bytes(c.utf8), c.bytes) << c.what;
}

}  // namespace
}  // namespace quorwin
