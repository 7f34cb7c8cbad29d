#include "platform/switch_text.h"

namespace quorwin::platform {

QString SwitchText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool SwitchBytes(const QString& text, std::string* bytes) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) return false;
        out.push_back(static_cast<char>(c.unicode()));
    }
    *bytes = std::move(out);
    return true;
}

}  // namespace quorwin::platform
