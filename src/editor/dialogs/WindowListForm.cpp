#include "editor/dialogs/WindowListForm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "core/node/Globals.h"

namespace zarn {

std::function<QString(TKDockForm*)> TKWindowListForm::CaptionOf;

namespace {
constexpr int RowHeight = 13;
QString Caption(TKDockForm* Form) { return TKWindowListForm::CaptionOf ? TKWindowListForm::CaptionOf(Form) : QString(); }
}  // namespace

TKWindowListForm::TKWindowListForm(QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("visible windows"));
    List = new QListWidget(this);
    List->setFrameShape(QFrame::NoFrame);
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setStyleSheet(QStringLiteral("QListWidget { background: #C0C0C0; } QListWidget::item { height: 13px; }"));
    List->setUniformItemSizes(true);
    List->installEventFilter(this);
    QObject::connect(List, &QListWidget::itemClicked, this, [this] { ChooseSelected(); });
    hide();
}

void TKWindowListForm::AddRow(const QString& Text, TKDockForm* Form) {
    auto* item = new QListWidgetItem(Text, List);
    item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(Form)));
    item->setSizeHint(QSize(0, RowHeight));
}

TKDockForm* TKWindowListForm::FormAt(int Row) const {
    QListWidgetItem* item = List->item(Row);
    auto* form = item ? reinterpret_cast<TKDockForm*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
    // A window that went while the list showed (a closed patch, a renderer
    // its patch took away) is no window to go to.
    if (form && GGlobals && GGlobals->DockForms.IndexOf(form) < 0) return nullptr;
    return form;
}

void TKWindowListForm::ShowList() {
    List->clear();
    int widest = 0;
    const QFontMetrics metrics(List->font());
    if (GGlobals) {
        for (std::int32_t i = 0; i < GGlobals->PatchWindows.Count(); ++i) {
            TKDockForm* form = GGlobals->PatchWindows.Get(i);
            AddRow(Caption(form), form);
        }
        AddRow(QString(), nullptr);
        for (std::int32_t i = 0; i < GGlobals->DockForms.Count(); ++i) {
            TKDockForm* form = GGlobals->DockForms.Get(i);
            widest = std::max(widest, metrics.horizontalAdvance(Caption(form)));
            if (GGlobals->PatchWindows.IndexOf(form) < 0) AddRow(Caption(form), form);
        }
    }
    for (int row = 0; row < List->count(); ++row) {
        widest = std::max(widest, metrics.horizontalAdvance(List->item(row)->text()));
    }
    const int width = std::max(100, widest + 10);
    const int height = RowHeight * List->count();
    resize(width, height);
    List->setGeometry(0, 0, width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2);
    }
    List->setCurrentRow(0);
    show();
    // Over a full-screen window the list shows only once it has the focus
    // (the window manager keeps a focused full-screen window above all).
    raise();
    activateWindow();
    List->setFocus(Qt::OtherFocusReason);
    // Ctrl stays held while the list shows, and its keys reach whichever
    // window has the focus (the list's own window is not activated on every
    // system): the list reads them from the whole application until it hides.
    qApp->installEventFilter(this);
}

void TKWindowListForm::hideEvent(QHideEvent* Event) {
    qApp->removeEventFilter(this);
    QWidget::hideEvent(Event);
}

void TKWindowListForm::SelectNext() {
    if (!isVisible()) {
        ShowList();
        return;
    }
    const int count = List->count();
    if (count > 0) List->setCurrentRow((List->currentRow() + 1) % count);
}

void TKWindowListForm::SelectPrevious() {
    if (!isVisible()) {
        ShowList();
        return;
    }
    const int count = List->count();
    if (count > 0) List->setCurrentRow((List->currentRow() - 1 + count) % count);
}

void TKWindowListForm::ChooseSelected() {
    if (!isVisible()) return;
    QListWidgetItem* item = List->currentItem();
    TKDockForm* form = item ? FormAt(List->currentRow()) : nullptr;
    hide();
    if (form && !item->text().isEmpty()) {
        if (IKEditorHooks* hooks = GetEditorHooks()) hooks->ShowForm(form);
    }
}

bool TKWindowListForm::eventFilter(QObject* Watched, QEvent* Event) {
    // Once the list shows, Tab with Ctrl held moves its selection and the
    // release of Ctrl chooses. Pressing Tab again used to go to the window
    // under the list (or to the list's own focus chain) and moved nothing;
    // the release reached no one.
    const QEvent::Type type = Event->type();
    if (isVisible() && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(Event);
        const bool tab = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                         (key->modifiers() & Qt::ControlModifier);
        if (tab && type == QEvent::ShortcutOverride) {
            Event->accept();
            return true;
        }
        if (tab && type == QEvent::KeyPress) {
            if (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier))
                SelectPrevious();
            else
                SelectNext();
            return true;
        }
        if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
        const Qt::KeyboardModifiers others = key->modifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier);
        if (type == QEvent::KeyRelease && key->key() == Qt::Key_Control && others == Qt::NoModifier &&
            !key->isAutoRepeat()) {
            ChooseSelected();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

}  // namespace zarn
