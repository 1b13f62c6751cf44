#include "editor/inplace/FileChooser.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

#include "platform/ui/PopupOwner.h"

namespace zarn {

namespace {

// The type column of our dialogs: the file type's description, without the
// marks some descriptions begin with (the patch type's is "|||| ZARN Patch",
// which the column showed cut to "||||...atch").
class TKFileTypeNames final : public QFileIconProvider {
public:
    QString type(const QFileInfo& Info) const override {
        const QString type = QFileIconProvider::type(Info);
        return Info.isFile() ? FileTypeName(type) : type;
    }
};

// The type column of the dialog's detail view (name, size, type, date).
constexpr int KTypeColumn = 2;

// Every dialog of ours: Qt's own dialog, with the type names above.
void PrepareFileDialog(QFileDialog& Dialog) {
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setIconProvider(FileDialogTypeNames());
    // The type column as wide as its names ("pla...ent" was plain text).
    if (auto* details = Dialog.findChild<QTreeView*>())
        details->header()->setSectionResizeMode(KTypeColumn, QHeaderView::ResizeToContents);
}

// A file dialog runs a loop of its own, inside its owner's handler: it is
// the owner's pop-up, so that a quit, or the owner's window going, ends it
// (Cancel) before the owner goes. It lives on the stack and was freed a
// second time with the owner, its parent.
int ExecFor(QFileDialog& Dialog, QWidget* Owner) {
    if (!Owner) return Dialog.exec();
    const QPointer<QFileDialog> dialog(&Dialog);
    BindPopup(
        &Dialog, Owner,
        [dialog] {
            if (dialog) dialog->reject();
        },
        false);
    const int result = Dialog.exec();
    UnbindPopup(&Dialog);
    return result;
}

class TKQtFileChooser final : public IKFileChooser {
public:
    bool ChooseFolder(QWidget* Parent, const QString& Start, QString& Folder) override {
        QFileDialog dialog(Parent, QString(), Start);
        PrepareFileDialog(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (ExecFor(dialog, Parent) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        Folder = dialog.selectedFiles().first();
        return true;
    }
    bool ChooseFiles(QWidget* Parent, const QString& Folder, const QString& FileName, const QString& Filter,
                     QStringList& Files) override {
        QFileDialog dialog(Parent, QString(), Folder);
        PrepareFileDialog(dialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setSizeGripEnabled(true);
        if (!Filter.isEmpty()) dialog.setNameFilters(FilterToNameFilters(Filter));
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        if (ExecFor(dialog, Parent) != QDialog::Accepted) return false;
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
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!Filter.isEmpty()) dialog.setNameFilters(FilterToNameFilters(Filter));
    dialog.setDefaultSuffix(DefaultSuffix);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (ExecFor(dialog, Parent) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    File = dialog.selectedFiles().first();
    return true;
}

IKFileChooser* GetFileChooser() {
    static TKQtFileChooser qtChooser;
    return GChooser ? GChooser : &qtChooser;
}

void SetFileChooser(IKFileChooser* Chooser) { GChooser = Chooser; }

QString FileTypeName(const QString& Description) {
    qsizetype start = 0;
    while (start < Description.size() && !Description[start].isLetterOrNumber()) ++start;
    const QString name = Description.mid(start).trimmed();
    return name.isEmpty() ? Description : name;
}

QAbstractFileIconProvider* FileDialogTypeNames() {
    static TKFileTypeNames typeNames;
    return &typeNames;
}

QStringList FilterToNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A description that names its patterns already ("ZARN Patch (*.znp)")
        // showed them twice; its own list goes, the dialog's one stays.
        QString description = parts[i].trimmed();
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        if (open > 0 && description.endsWith(QLatin1Char(')')) && description.indexOf(QLatin1Char('*'), open) > open)
            description = description.left(open).trimmed();
        filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

}  // namespace zarn
