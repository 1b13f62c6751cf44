#include "platform/media/dialog/PropertyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <limits>

namespace zarn::media {

namespace {

QString Text(const std::string& Utf8) {
    return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}
std::string Bytes(const QString& Text) { return Text.toUtf8().toStdString(); }

// The dialog keeps its filter alive while it is open.
class TKPropertyDialog : public QDialog {
public:
    explicit TKPropertyDialog(IBaseFilter* Filter) : FFilter(Filter) {}

private:
    ComPtr<IBaseFilter> FFilter;
};

// A field for one setting; a change goes to the filter at once, and a text
// the filter refuses turns the field red until it is corrected.
QWidget* MakeField(IBaseFilter* Filter, const TKFilterProperty& P, QWidget* Parent) {
    if (!P.Writable) return new QLabel(Text(P.Value), Parent);
    const std::string name = P.Name;
    switch (P.Kind) {
        case TKFilterProperty::fpBool: {
            auto* box = new QCheckBox(Parent);
            box->setChecked(P.Value == "1");
            QObject::connect(box, &QCheckBox::toggled,
                             [Filter, name](bool On) { Filter->SetProperty(name, On ? "1" : "0"); });
            return box;
        }
        case TKFilterProperty::fpChoice: {
            auto* combo = new QComboBox(Parent);
            for (const std::string& c : P.Choices) combo->addItem(Text(c));
            combo->setCurrentText(Text(P.Value));
            QObject::connect(combo, &QComboBox::currentTextChanged, [Filter, name](const QString& Choice) {
                Filter->SetProperty(name, Bytes(Choice));
            });
            return combo;
        }
        default: {
            auto* edit = new QLineEdit(Text(P.Value), Parent);
            QObject::connect(edit, &QLineEdit::editingFinished, [Filter, name, edit] {
                const bool ok = SUCCEEDED(Filter->SetProperty(name, Bytes(edit->text())));
                edit->setStyleSheet(ok ? QString() : QStringLiteral("QLineEdit { background: #f4c7c3; }"));
            });
            return edit;
        }
    }
}

}  // namespace

TKPropertyDialogService::~TKPropertyDialogService() {
    // Copies: deleting a dialog erases its entry.
    const auto dialogs = FDialogs;
    for (const auto& [filter, dialog] : dialogs) delete dialog;
}

QWidget* TKPropertyDialogService::DialogOf(IBaseFilter* Filter) const {
    const auto it = FDialogs.find(Filter);
    return it == FDialogs.end() ? nullptr : it->second;
}

HRESULT TKPropertyDialogService::ShowPropertyPages(IBaseFilter* Filter, const std::string& Caption) {
    if (!Filter) return S_FALSE;
    if (QWidget* open = DialogOf(Filter)) {
        open->show();
        open->raise();
        open->activateWindow();
        return S_OK;
    }
    auto* dialog = new TKPropertyDialog(Filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(Text(Caption));
    auto* inner = new QWidget();
    auto* form = new QFormLayout(inner);
    for (const TKFilterProperty& p : Filter->GetProperties()) {
        QWidget* field = MakeField(Filter, p, inner);
        field->setToolTip(Text(p.Blurb));
        field->setObjectName(Text(p.Name));
        form->addRow(Text(p.Name), field);
    }
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(scroll);
    dialog->resize(480, 420);
    FDialogs[Filter] = dialog;
    QObject::connect(dialog, &QObject::destroyed, [this, Filter] { FDialogs.erase(Filter); });
    dialog->show();
    return S_OK;
}

}  // namespace zarn::media
