#include "editor/inplace/FileChooser.h"

#include <QFileDialog>

namespace zarn {

namespace {

class TKQtFileChooser final : public IKFileChooser {
public:
    bool ChooseFolder(QWidget* Parent, const QString& Start, QString& Folder) override {
        QFileDialog dialog(Parent, QString(), Start);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        Folder = dialog.selectedFiles().first();
        return true;
    }
    bool ChooseFiles(QWidget* Parent, const QString& Folder, const QString& FileName, const QString& Filter,
                     QStringList& Files) override {
        QFileDialog dialog(Parent, QString(), Folder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setSizeGripEnabled(true);
        if (!Filter.isEmpty()) dialog.setNameFilters(FilterToNameFilters(Filter));
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        if (dialog.exec() != QDialog::Accepted) return false;
        Files = dialog.selectedFiles();
        return !Files.isEmpty();
    }
};

IKFileChooser* GChooser = nullptr;

}  // namespace

bool IKFileChooser::ChooseSaveFile(QWidget* Parent, const QString& Title, const QString& Folder,
                                   const QString& FileName, const QString& Filter, const QString& DefaultSuffix,
                                   QString& File) {
    QFileDialog dialog(Parent, Title, Folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!Filter.isEmpty()) dialog.setNameFilters(FilterToNameFilters(Filter));
    dialog.setDefaultSuffix(DefaultSuffix);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    File = dialog.selectedFiles().first();
    return true;
}

IKFileChooser* GetFileChooser() {
    static TKQtFileChooser qtChooser;
    return GChooser ? GChooser : &qtChooser;
}

void SetFileChooser(IKFileChooser* Chooser) { GChooser = Chooser; }

QStringList FilterToNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

}  // namespace zarn
