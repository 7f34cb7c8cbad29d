// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/switch_text.h"

namespace quorwin::platform {

// Converts bytes by explicit length, so a zero byte does not end the text, and typed text to code
// points.
QString SwitchText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::u32string TypedCharacters(const QString& text) { return text.toStdU32String(); }

}  // namespace quorwin::platform
