// The program's own fonts on Qt's offscreen platform: a face the machine
// lacks is drawn with an installed one named for it, whatever else the
// machine has installed.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include "QtTestApp.h"
#include "platform/ui/ProgramFonts.h"

namespace zarn::test {
namespace {

// Story: the console asked for "Lucida Console" and, without it, for
// "monospace", which fontconfig gave to Noto Sans Mono on a machine with
// fonts-noto-mono: its picture no longer matched the committed one. The
// design's faces the program names now fall back to faces of the install
// script's fonts by name; with the face itself installed, the face is used.
TEST(ProgramFonts, AMissingFaceIsDrawnWithTheInstalledFaceNamedForIt) {
    QtTestApp();
    const struct {
        const char* Family;
        const char* Installed;
    } cases[] = {
        {"Lucida Console", "DejaVu Sans Mono"}, {"Courier New", "Liberation Mono"},
        {"Arial", "Liberation Sans"},           {"Times New Roman", "Liberation Serif"},
        {"Small Fonts", "DejaVu Sans"},         {"Verdana", "DejaVu Sans"},
        {"MS Sans Serif", "DejaVu Sans"},       {"Lucida Sans Unicode", "DejaVu Sans"},
        {"no such face at all", "DejaVu Sans"},
        // A patch's font pin may name nothing: that was fontconfig's default
        // serif face.
        {"", "DejaVu Sans"},                    {" ", "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Family);
        EXPECT_EQ(InstalledFaceFor(QString::fromLatin1(c.Family)), QString::fromLatin1(c.Installed));
        // Case does not matter, as in the font dialog's names.
        EXPECT_EQ(InstalledFaceFor(QString::fromLatin1(c.Family).toUpper()),
                  QString::fromLatin1(c.Installed));
        const QString drawn = QFontInfo(ProgramFont(QString::fromLatin1(c.Family), 8)).family();
        const QString expected = *c.Family && QFontDatabase::hasFamily(QString::fromLatin1(c.Family))
                                     ? QString::fromLatin1(c.Family)
                                     : QString::fromLatin1(c.Installed);
        EXPECT_EQ(drawn, expected) << "drawn in " << drawn.toStdString() << " (" << c.Installed
                                   << " comes with the install script's fonts)";
    }
}

}  // namespace
}  // namespace zarn::test
