#include "editor/NodeBrowser.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "core/node/NodeFactory.h"
#include "core/node/NodeNames.h"
#include "editor/QtText.h"
#include "editor/inplace/FloatingListBox.h"
#include "platform/ui/PopupOwner.h"

namespace zarn {

std::function<QPoint()> TKRightClickNodeList::CursorPos = [] { return QCursor::pos(); };

namespace {

const QString KOperatorStarts = QStringLiteral("+-*/<>=");
const QString KThreeBlanks = QStringLiteral("   ");

QString WithNbsp(QString Text) { return Text.replace(QLatin1Char(' '), QChar(KNbsp)); }

// The text before " (", else the whole name.
QString NamePart(const QString& FullName) {
    const int at = FullName.indexOf(QStringLiteral(" ("));
    return at < 0 ? FullName : FullName.left(at);
}

// From the first "(" to the end, blanks made non-breaking; empty without "(".
QString BracketToEnd(const QString& FullName) {
    const int at = FullName.indexOf(QLatin1Char('('));
    return at < 0 ? QString() : WithNbsp(FullName.mid(at));
}

}  // namespace

TKRightClickNodeList::TKRightClickNodeList(QWidget* Owner) {
    AlphabeticMenu = new TKScrollingMenu(Owner);
    CategoryMenu = new TKScrollingMenu(Owner);
    CategoryMenu->IsCategoryMenu = true;
    for (TKScrollingMenu* menu : {AlphabeticMenu, CategoryMenu}) {
        menu->OnChoose = [this](const QString& Text) { NodeChosen(Text); };
        menu->OnHover = [this](const QString& Text, TKScrollingMenu* Menu) { ShowNodeHelp(Text, Menu); };
    }
    Rebuild();
    SwitchTimer.setInterval(10);
    QObject::connect(&SwitchTimer, &QTimer::timeout, [this] { SwitchMenus(); });
    ShowingCategory = true;
}

TKRightClickNodeList::~TKRightClickNodeList() {
    UnbindPopup(this);
    SwitchTimer.stop();
    delete AlphabeticMenu;
    delete CategoryMenu;
}

void TKRightClickNodeList::Rebuild() {
    BuildCategoryMenu();
    BuildAlphabeticMenu();
}

void TKRightClickNodeList::BuildCategoryMenu() {
    TKScrollingMenu* menu = CategoryMenu;
    menu->Clear();
    if (GNodeFactory) {
        for (std::int32_t c = 0; c < GNodeFactory->Categories.Count(); ++c) {
            const std::string& category = GNodeFactory->Categories.Get(c);
            const QString heading = AnsiToQString(category);
            menu->AddHeading(heading);
            const std::int32_t count = GNodeFactory->CountInCategory(category);
            for (std::int32_t i = 0; i < count; ++i) {
                std::string name;
                GNodeFactory->GetNameInCategory(category, i, name);
                const QString full = AnsiToQString(name);
                // The bracket part less the category: the version, if any.
                QString bracket;
                const int open = full.indexOf(QLatin1Char('(')), close = full.indexOf(QLatin1Char(')'));
                if (open >= 0 && close > open) bracket = full.mid(open + 1, close - open - 1);
                bracket.remove(heading, Qt::CaseInsensitive);
                bracket = WithNbsp(QLatin1Char('(') + bracket.trimmed() + QLatin1Char(')'));
                const QString shown = AnsiToQString(OperatorNameToSymbol(QStringToAnsi(NamePart(full))));
                const bool symbol = !shown.isEmpty() && KOperatorStarts.contains(shown[0]);
                menu->AddRun(shown, symbol ? TKScrollingMenu::rsSymbol : TKScrollingMenu::rsPlain);
                if (bracket.size() > 2) {
                    menu->AddRun(QString(QChar(KNbsp)));
                    menu->AddRun(bracket, TKScrollingMenu::rsGrey);
                }
                if (full.contains(QStringLiteral(".znp"), Qt::CaseInsensitive)) menu->AddRun(QStringLiteral(".znp"));
                menu->AddRun(KThreeBlanks);
            }
        }
    }
    menu->FinishDocument();
}

void TKRightClickNodeList::BuildAlphabeticMenu() {
    TKScrollingMenu* menu = AlphabeticMenu;
    menu->Clear();
    const std::int32_t count = GNodeFactory ? GNodeFactory->Names.Count() : 0;
    auto nameAt = [](std::int32_t I) { return AnsiToQString(GNodeFactory->GetSortedName(I)); };
    // Digits and punctuation first.
    menu->AddHeading(QStringLiteral("..."));
    for (std::int32_t i = 0; i < count; ++i) {
        const QString name = nameAt(i);
        if (name.isEmpty() || name[0].toUpper().unicode() > 64) break;
        menu->AddRun(NamePart(name), TKScrollingMenu::rsSymbol);
        menu->AddRun(QString(QChar(KNbsp)));
        menu->AddRun(BracketToEnd(name), TKScrollingMenu::rsGrey);
        menu->AddRun(KThreeBlanks);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QChar key = QLatin1Char(letter);
        menu->AddHeading(QString(key));
        std::int32_t i = 0;
        while (i < count && nameAt(i).toUpper() < QString(key)) ++i;
        for (; i < count; ++i) {
            const QString name = nameAt(i);
            if (name.isEmpty() || name[0].toUpper() != key) break;
            menu->AddRun(NamePart(name));
            menu->AddRun(QString(QChar(KNbsp)));
            menu->AddRun(BracketToEnd(name), TKScrollingMenu::rsGrey);
            menu->AddRun(QStringLiteral("    "));
        }
    }
    menu->FinishDocument();
}

void TKRightClickNodeList::PopupAt(const QPoint& Point) {
    Popped = true;
    const TKScreenArea area = ScreenAreaAt(Point);
    const QRect& monitor = area.Monitor;
    const int right = monitor.left() + monitor.width();
    const int bottom = monitor.top() + monitor.height();
    const int taskBar = area.TaskBar;
    const int w = AlphabeticMenu->width(), h = AlphabeticMenu->height();
    AnchorX = std::max(std::min(Point.x(), right - w - 2), monitor.left() + w + 2);
    AnchorY = std::max(std::min(Point.y(), bottom - taskBar - h / 2), monitor.top() + h / 2);
    ShowingCategory = CursorPos().x() >= monitor.left() + CategoryMenu->width() + 2;
    SwitchTimer.start();
}

void TKRightClickNodeList::PopupFor(QWidget* Owner, const QPoint& Point,
                                    std::function<void(const QString& Text)> Choose) {
    OnChoose = std::move(Choose);
    PopupAt(Point);
    BindPopup(this, Owner, [this] {
        ClosePopup();
        OnChoose = nullptr;
    });
}

void TKRightClickNodeList::SwitchMenus() {
    const int x = CursorPos().x();
    if (x < AnchorX && !ShowingCategory) {
        CategoryMenu->PopupAt(QPoint(AnchorX - CategoryMenu->width() - 2, AnchorY - CategoryMenu->height() / 2));
        AlphabeticMenu->hide();
        ShowingCategory = true;
    } else if (x >= AnchorX && ShowingCategory) {
        AlphabeticMenu->PopupAt(QPoint(AnchorX + 2, AnchorY - AlphabeticMenu->height() / 2));
        CategoryMenu->hide();
        ShowingCategory = false;
    }
}

void TKRightClickNodeList::ClosePopup() {
    UnbindPopup(this);
    if (!Popped) return;
    Popped = false;
    AlphabeticMenu->hide();
    CategoryMenu->hide();
    SwitchTimer.stop();
}

void TKRightClickNodeList::NodeChosen(const QString& Text) {
    QString text = Text;
    text.replace(QChar(KNbsp), QLatin1Char(' '));
    if (OnChoose) OnChoose(text);
}

void TKRightClickNodeList::ShowNodeHelp(const QString& Text, TKScrollingMenu* Menu) {
    if (!GNodeFactory || !Menu) return;
    // Operators are listed by their symbols and registered by their words.
    QString name = Text;
    const int bracket = name.indexOf(QStringLiteral(" ("));
    if (bracket > 0)
        name = AnsiToQString(SymbolToOperatorName(QStringToAnsi(name.left(bracket)))) + name.mid(bracket);
    if (const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(QStringToAnsi(name)))
        Menu->ShowHelpText(nodeClass->GetNodeInfo().Help);
}

namespace {
TKRightClickNodeList* GNodeList = nullptr;
}  // namespace

TKRightClickNodeList* GRightClickNodeList() {
    if (!GNodeList) GNodeList = new TKRightClickNodeList(nullptr);
    return GNodeList;
}

TKRightClickNodeList* PeekRightClickNodeList() { return GNodeList; }

void FreeRightClickNodeList() {
    delete GNodeList;
    GNodeList = nullptr;
}

}  // namespace zarn
