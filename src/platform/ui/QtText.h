// Texts at the Qt boundary: the core's strings are Windows-1252 bytes (or
// UTF-8 where a pin says so); Qt's are Unicode. The code page itself is the
// utilities' (AnsiToWide, WideToAnsi).
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "utils/StringUtils.h"

namespace zarn {

inline QString AnsiToQString(std::string_view Text) {
    const std::u16string wide = AnsiToWide(Text);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

inline std::string QStringToAnsi(const QString& Text) {
    return WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(Text.utf16()),
                                          static_cast<std::size_t>(Text.size())));
}

inline QString Utf8ToQString(std::string_view Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

inline std::string QStringToUtf8(const QString& Text) {
    const QByteArray bytes = Text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace zarn
