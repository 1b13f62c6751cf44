// Texts at the Qt boundary: the core's strings are Windows-1252 bytes (or
// UTF-8 where a pin says so); Qt's are Unicode. A character the code page
// lacks is held in memory as its character reference, as in file names and
// patch files (utils/AnsiText.h): typed text keeps it that way, and it shows
// as the character again.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "utils/AnsiText.h"
#include "utils/StringUtils.h"

namespace zarn {

inline QString Utf8ToQString(std::string_view Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

inline std::string QStringToUtf8(const QString& Text) {
    const QByteArray bytes = Text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QString AnsiToQString(std::string_view Text) {
    // Plain code-page text (no "&" that could start a reference) the short way.
    if (Text.find('&') == std::string_view::npos) {
        const std::u16string wide = AnsiToWide(Text);
        return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    }
    return Utf8ToQString(AnsiToUtf8(Text));
}

// Typed "日" used to become "?": every character is kept, those outside the
// code page as references.
inline std::string QStringToAnsi(const QString& Text) { return Utf8ToAnsi(QStringToUtf8(Text)); }

}  // namespace zarn
