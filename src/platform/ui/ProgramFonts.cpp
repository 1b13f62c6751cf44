#include "platform/ui/ProgramFonts.h"

#include <QStringList>

namespace zarn {

QString InstalledFaceFor(const QString& Family) {
    static const struct {
        const char* Family;
        const char* Installed;
    } KInstalled[] = {
        {"Lucida Console", "DejaVu Sans Mono"},  {"Courier New", "Liberation Mono"},
        {"Courier", "Liberation Mono"},          {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
    };
    for (const auto& entry : KInstalled)
        if (Family.compare(QLatin1String(entry.Family), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(entry.Installed);
    return QStringLiteral("DejaVu Sans");
}

QFont ProgramFont(const QString& Family, int PointSize) {
    QFont font(Family, PointSize);
    // Qt tries the families in order before it asks fontconfig for a face of
    // the kind: the installed face stands in for a missing one by name. An
    // empty name (a patch may give one) names no face: asked for, it became
    // fontconfig's default serif face.
    if (Family.trimmed().isEmpty())
        font.setFamilies({InstalledFaceFor(Family)});
    else
        font.setFamilies({Family, InstalledFaceFor(Family)});
    return font;
}

}  // namespace zarn
