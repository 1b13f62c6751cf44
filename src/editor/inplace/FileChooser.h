// The folder and file dialogs of the string editor, behind a seam: the
// program shows Qt's own (non-native) dialogs, tests script the answers.
#pragma once

#include <QString>
#include <QStringList>

class QAbstractFileIconProvider;
class QWidget;

namespace zarn {

class IKFileChooser {
public:
    virtual ~IKFileChooser() = default;
    // A folder, starting at Start; false on Cancel.
    virtual bool ChooseFolder(QWidget* Parent, const QString& Start, QString& Folder) = 0;
    // One or more existing files: the dialog opens in Folder with FileName
    // filled in; Filter is a form-library filter ("Text|*.txt|All Files
    // (*.*)|*.*"), empty for none. False on Cancel.
    virtual bool ChooseFiles(QWidget* Parent, const QString& Folder, const QString& FileName, const QString& Filter,
                             QStringList& Files) = 0;
    // A file to save to: the dialog titled Title opens in Folder with
    // FileName filled in; DefaultSuffix is added to a name typed without
    // one. False on Cancel. Qt's save dialog unless overridden.
    virtual bool ChooseSaveFile(QWidget* Parent, const QString& Title, const QString& Folder, const QString& FileName,
                                const QString& Filter, const QString& DefaultSuffix, QString& File);
};

// The chooser in use: the registered one, else Qt's dialogs.
IKFileChooser* GetFileChooser();
// Not owned; null goes back to Qt's dialogs.
void SetFileChooser(IKFileChooser* Chooser);

// A file type's description as the dialogs' type column shows it: without
// the marks before its first letter or digit ("|||| ZARN Patch" is "ZARN
// Patch"); a description of nothing but marks stays as it is.
QString FileTypeName(const QString& Description);
// What gives our dialogs their icons and type names.
QAbstractFileIconProvider* FileDialogTypeNames();

// "desc|pattern|desc|pattern" as Qt name filters ("desc (pattern)", with the
// patterns' ";" turned into blanks).
QStringList FilterToNameFilters(const QString& Filter);

}  // namespace zarn
