// The greys the editor's menus and inspector draw their frames and lines with.
#pragma once

#include <QColor>

namespace zarn {

inline const QColor KSilver(0xC0, 0xC0, 0xC0);
inline const QColor KGray(0x80, 0x80, 0x80);

}  // namespace zarn
