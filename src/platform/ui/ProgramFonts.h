// The program's own fonts: the faces its windows name ("Lucida Console" for
// the console, "Small Fonts" and "Verdana" for the captions of boxes, ...),
// which a Linux machine mostly lacks. Asked for alone, a missing face became
// whatever fontconfig prefers for its kind on that machine: with
// fonts-noto-mono installed the console drew in Noto Sans Mono instead of
// DejaVu Sans Mono, and the pictures the tests compare changed with what
// else a desktop had installed. A program font names, after its face, the
// face it takes where that one is missing, by name, from the fonts the
// install script installs (fonts-dejavu-core, fonts-liberation): every
// machine with those draws the same.
#pragma once

#include <QFont>
#include <QString>

namespace zarn {

// The installed face Family is drawn with where Family is missing: "DejaVu
// Sans Mono" for "Lucida Console", "Liberation Mono", "Liberation Sans" and
// "Liberation Serif" for the faces whose metrics they copy ("Courier New",
// "Arial", "Times New Roman"), "DejaVu Sans" for any other (what fontconfig
// gave those on a machine with only the installed fonts).
QString InstalledFaceFor(const QString& Family);
// A font of Family, with InstalledFaceFor(Family) where Family is missing;
// PointSize as QFont's (-1: the default).
QFont ProgramFont(const QString& Family, int PointSize = -1);

}  // namespace zarn
