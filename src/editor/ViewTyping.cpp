// Creating nodes in the patch view by typing: a placeholder box and the name
// memo on it, the floating list of names while typing, and the action that
// creates a node there, replaces a node by another kind, or makes a string
// IO box holding the typed text (a comment).
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/node/NodeFactory.h"
#include "core/node/NodeNames.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/Log.h"
#include "editor/NodeBrowser.h"
#include "editor/QtText.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/FloatingListBox.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/TextField.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

// The name memo: a borderless text editor on the canvas that takes tabs and
// hands its keys, wheel, context menu and focus loss to the view.
class TKNameMemo : public TKTextField {
public:
    TKNameMemo(TKViewPatch* AView, QWidget* Parent) : TKTextField(Parent), View(AView) {
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setTabChangesFocus(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        document()->setDocumentMargin(0);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
        palette.setColor(QPalette::Text, Qt::black);
        setPalette(palette);
        hide();
        QObject::connect(this, &QPlainTextEdit::textChanged, [this] { View->NodeMemoChange(); });
    }
    TKViewPatch* View;

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        bool handled = false;
        View->NodeMemoKeyDown(Event, handled);
        if (!handled) QPlainTextEdit::keyPressEvent(Event);
    }
    void wheelEvent(QWheelEvent* Event) override {
        View->NodeMemoWheel(Event->angleDelta().y());
        Event->accept();
    }
    void mousePressEvent(QMouseEvent* Event) override {
        QPlainTextEdit::mousePressEvent(Event);
        // A right press went on to the view, which took it for a click beside
        // the memo: the typed text became a comment (or the new node was
        // dropped) before the node browser opened, so its choice made nothing.
        Event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        QPlainTextEdit::mouseReleaseEvent(Event);
        Event->accept();
    }
    void contextMenuEvent(QContextMenuEvent* Event) override { View->NodeMemoContextPopup(Event->globalPos()); }
    void focusOutEvent(QFocusEvent* Event) override {
        QPlainTextEdit::focusOutEvent(Event);
        // Another window taking the input (the node browser, a list) is not
        // leaving the memo; a click elsewhere in the view is.
        if (Event->reason() != Qt::ActiveWindowFocusReason && Event->reason() != Qt::PopupFocusReason)
            View->NodeMemoExit();
    }
};

namespace {

// What a new node of a class needs at creation, found once per class on a
// node made for the purpose.
struct TKClassLook {
    bool Big = false;
    bool IOBox = false;
    TKBounds Window{};
    TKBounds Box{};
};

TKClassLook LookOfClass(const TKNodeClass* Class, const std::string& Name) {
    static std::map<const TKNodeClass*, TKClassLook> looks;
    if (const auto it = looks.find(Class); it != looks.end()) return it->second;
    TKClassLook look;
    if (Class->IsSingleton() || !GNodeFactory) return look;
    TKNode* probe = nullptr;
    try {
        probe = GNodeFactory->CreateNode(Name, nullptr, 0, "");
    } catch (const std::exception&) {
        probe = nullptr;
    }
    if (probe) {
        if (auto* big = dynamic_cast<TKBigNode*>(probe)) {
            look.Big = true;
            look.IOBox = QueryAs<IKIOBox>(probe) != nullptr;
            look.Window = big->GetDefaultWindowBounds();
            look.Box = big->GetDefaultBoxBounds();
        }
        GNodeFactory->ReleaseNode(probe);
    }
    looks[Class] = look;
    return look;
}

// The string IO box a text that names no node becomes (a comment), over
// Target's rectangle.
void MakeComment(TKNodeAction* Node, const std::string& Text, const KFlowBox* Target) {
    Node->SetNodeName("IOBox (String)");
    Node->SetComponentMode(cmInABox);
    for (TKBoundsType type : {btNode, btBox}) {
        TKBoundsAction* bounds = Node->GetOrAddBounds(type);
        bounds->SetLeft(RoundHalfUp(Target->Left));
        bounds->SetTop(RoundHalfUp(Target->Top));
        bounds->SetWidth(RoundHalfUp(Target->Width));
        bounds->SetHeight(RoundHalfUp(Target->Height));
    }
    if (const TKNodeClass* comment = GNodeFactory ? GNodeFactory->FindNodeClass("IOBox (String)") : nullptr) {
        const TKBounds window = LookOfClass(comment, "IOBox (String)").Window;
        TKBoundsAction* bounds = Node->GetOrAddBounds(btWindow);
        bounds->SetLeft(window.Left);
        bounds->SetTop(window.Top);
        bounds->SetWidth(window.Width);
        bounds->SetHeight(window.Height);
    }
    TKPinAction* input = Node->GetOrAddPin("Input String");
    input->SetVisibility(2);
    input->ClearValues();
    input->AddValue(Text);
    Node->GetOrAddPin("Output String")->SetVisibility(2);
    TKPinAction* grid = Node->GetOrAddPin("Show Grid");
    grid->ClearValues();
    grid->AddValue("0");
}

// Whether Name is a file: a text that can be no file name (a comment of
// thousands of characters, too long for the system) is none. (Asked without
// an error code, the question threw, and a long text on Return made nothing.)
bool IsFileThere(const std::string& Name) {
    std::error_code error;
    return std::filesystem::is_regular_file(Name, error);
}

QString TextWithoutLeadingDot(const QString& Text) { return Text.startsWith(QLatin1Char('.')) ? Text.mid(1) : Text; }

bool LessIgnoringCase(const QString& A, const QString& B) { return QString::compare(A, B, Qt::CaseInsensitive) < 0; }

// The entry of the node list whose name (the text before " (") is the typed
// text, word or symbol ("add", "+"), ahead of the sorted search, which takes
// the first entry not below the text. Several nodes share a name across
// categories (Add of Color, String, Value, ...): the one of category Value,
// the plain number node, comes first, then list order. -1 when no entry has
// the text as its name. The sorted search alone let "add" pick "Address
// (EX9.SamplerState)" and "multiply" pick "MultiToggle (Animation)", the
// first names beginning so.
int EntryNamedBy(const QStringList& Items, const QString& Text) {
    const QString typed = Text.trimmed();
    if (typed.isEmpty()) return -1;
    int named = -1;
    for (int i = 0; i < Items.size(); ++i) {
        const QStringView item(Items[i]);
        const qsizetype bracket = item.indexOf(u" (");
        if (bracket < 0 || item.left(bracket).compare(typed, Qt::CaseInsensitive) != 0) continue;
        if (item.mid(bracket) == u" (Value)") return i;
        if (named < 0) named = i;
    }
    return named;
}

}  // namespace

bool TKViewPatch::NameMemoVisible() const { return NameMemo && NameMemo->isVisible(); }

QWidget* TKViewPatch::NameMemoControl() const { return NameMemo; }

KFlowBox* TKViewPatch::CreatePlaceholder(std::int32_t Kind) {
    const QPoint offset = Kind == 2 ? QPoint(50, 18) : QPoint(10, 12);
    const QPoint at = FMousePx - offset;
    const float left = std::max(0.0f, PixelToFlowX(at.x(), AddFlow->View()));
    const float top = std::max(0.0f, PixelToFlowY(at.y(), AddFlow->View()));
    KFlowBox* box = AddFlow->Model().AddBox(left, top, 600, 270);
    box->OutlineStyle = KOutlineNone;
    box->Key = "blank";
    box->Tag = -1;
    box->Selectable = false;
    AddFlow->Model().Changed();
    return box;
}

void TKViewPatch::BeginNameEdit(KFlowBox* Target) {
    if (!Target) return;
    if (!NameMemo) NameMemo = new TKNameMemo(this, AddFlow->viewport());
    EditTarget = Target;
    const TKFlowViewport* view = AddFlow->View();
    const int x = FlowToPixelX(view, Target->Left) + 2;
    const int y = FlowToPixelY(view, Target->Top) + 2;
    const int width = std::max(10, RoundHalfUp(Target->Width / 15.0) - 6);
    const int height = QFontMetrics(NameMemo->font()).height();
    std::string text = TrimBlanks(Target->Text);
    if (text == "||||" && HoverNode) {
        if (auto* patch = dynamic_cast<TKPatch*>(HoverNode->Node); patch && patch->PatchClass)
            text = patch->PatchClass->Name;
    }
    NameAtEditStart = SymbolToOperatorName(text);
    {
        const QSignalBlocker quiet(NameMemo);
        SetFieldText(NameMemo, AnsiToQString(text));
    }
    NameMemo->setGeometry(x, y, width, height);
    NameMemo->selectAll();
    NameMemo->show();
    NameMemo->raise();
    NameMemo->setFocus(Qt::OtherFocusReason);
}

QStringList TKViewPatch::FillNameList() const {
    QStringList list;
    const QString text = NameMemo ? NameMemo->toPlainText() : QString();
    if (text.startsWith(QLatin1Char('.'))) {
        const std::string file = GetFileName();
        const QString folder = AnsiToQString(ExtractFilePath(file));
        if (folder.isEmpty()) return list;
        const QStringList names =
            QDir(folder).entryList({QStringLiteral("*.znp"), QStringLiteral("*.fx"), QStringLiteral("*.dll"),
                                    QStringLiteral("*.so")},
                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString& name : names) {
            if (name.endsWith(QStringLiteral(".znp"), Qt::CaseInsensitive) && GPatchFactory &&
                !GPatchFactory->CanInsertPatch(QStringToAnsi(folder + name), Patch->PatchClass))
                continue;
            list.push_back(name);
        }
        list.sort(Qt::CaseInsensitive);
        return list;
    }
    if (!GNodeFactory) return list;
    for (std::int32_t i = 0; i < GNodeFactory->Names.Count(); ++i) {
        const std::string shown = GNodeFactory->GetSortedName(i);
        list.push_back(AnsiToQString(shown));
        // An operator node is listed by its symbol ("+ (Value)") and found
        // by its name as well ("Add (Value)"): both choose the same node.
        const std::string symbol = shown.substr(0, shown.find(" ("));
        const std::string word = SymbolToOperatorName(symbol);
        if (word != symbol) list.push_back(AnsiToQString(word + shown.substr(symbol.size())));
    }
    // The order the list box's search compares in.
    std::stable_sort(list.begin(), list.end(), LessIgnoringCase);
    return list;
}

void TKViewPatch::PlaceNameList() {
    TKFloatingListBox* list = GFloatingListBox();
    const TKRightClickNodeList* browser = PeekRightClickNodeList();
    if (!list->isVisible() && !(browser && browser->Popped)) {
        list->OnChoose = [this](const QString& Text) { NodeNameChosen(QStringToAnsi(Text)); };
        list->PopupFor(NameMemo, NameMemo->mapToGlobal(QPoint(-4, NameMemo->height())), true);
    }
}

void TKViewPatch::NodeMemoChange() {
    if (!NameMemoVisible()) return;
    const QString text = NameMemo->toPlainText();
    TKFloatingListBox* list = GFloatingListBox();
    const QFontMetrics metrics(NameMemo->font());
    int lines = 1;
    if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char(':'))) {
        // A free comment: no names to offer, the memo grows with its lines.
        list->hide();
        NamePicked = false;
        lines = std::max(1, NameMemo->document()->blockCount());
    } else {
        list->SetMaxRows(20);
        list->SetItemList(FillNameList());
        const int named = text.startsWith(QLatin1Char('.')) ? -1 : EntryNamedBy(list->Items, text);
        if (named >= 0)
            list->SelectIndex(named);
        else
            list->SelectText(TextWithoutLeadingDot(text));
        // A name, or the beginning of one, picks the entry; the entry a text
        // only sorts near (the next one in the list) is no pick: "zq" showed
        // "ZWriteEnable (EX9.RenderState)", and Return made it.
        const QString typed = TextWithoutLeadingDot(text).trimmed();
        NamePicked = named >= 0 || (!typed.isEmpty() && list->GetSelectedText().startsWith(typed, Qt::CaseInsensitive));
        PlaceNameList();
    }
    int widest = 0;
    for (QTextBlock block = NameMemo->document()->begin(); block.isValid(); block = block.next())
        widest = std::max(
            widest, metrics.horizontalAdvance(
                        ShownPart(block.text()).replace(QLatin1Char('\t'), QString(8, QLatin1Char(' ')))));
    NameMemo->resize(widest + 5, metrics.height() * lines);
    if (EditTarget) {
        EditTarget->Width = static_cast<float>(NameMemo->width() * TwipsPerPixel + 75);
        EditTarget->Height = static_cast<float>(NameMemo->height() * TwipsPerPixel + 60);
        AddFlow->Model().Changed();
    }
}

void TKViewPatch::NodeMemoKeyDown(QKeyEvent* Event, bool& Handled) {
    TKFloatingListBox* list = GFloatingListBox();
    switch (Event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (list->isVisible()) {
                Handled = true;
                // Only a pick makes the list's entry; any other text is taken
                // as typed (a node's whole name, a file, or a comment).
                if (NamePicked)
                    list->ChooseSelected();
                else
                    NodeNameChosen(QStringToAnsi(FieldText(NameMemo)));
            }
            break;
        case Qt::Key_Escape:
            // Typing is called off: nothing is made, the node stays as it was.
            Handled = true;
            CancelNameEdit();
            break;
        case Qt::Key_Up:
            Handled = true;
            list->SelectPrevious();
            NamePicked = list->isVisible() && list->Selection >= 0;
            break;
        case Qt::Key_Down:
            Handled = true;
            list->SelectNext();
            NamePicked = list->isVisible() && list->Selection >= 0;
            break;
        default:
            break;
    }
}

void TKViewPatch::NodeMemoWheel(int Delta) {
    TKFloatingListBox* list = GFloatingListBox();
    if (!list->isVisible()) return;
    if (Delta > 0)
        list->ScrollUp();
    else if (Delta < 0)
        list->ScrollDown();
}

void TKViewPatch::NodeMemoContextPopup(const QPoint& ScreenPos) {
    GFloatingListBox()->hide();
    GRightClickNodeList()->PopupFor(NameMemo, ScreenPos,
                                    [this](const QString& Text) { NodeNameChosen(QStringToAnsi(Text)); });
}

void TKViewPatch::NodeMemoExit() {
    if (NameMemoVisible()) NodeNameChosen(QStringToAnsi(FieldText(NameMemo)));
}

void TKViewPatch::CommitNameMemo() { NodeMemoExit(); }

void TKViewPatch::EndNameEdit() {
    if (GFloatingListBox()) GFloatingListBox()->hide();
    if (TKRightClickNodeList* browser = PeekRightClickNodeList()) browser->ClosePopup();
    if (!NameMemo) return;
    const bool focused = NameMemo->hasFocus();
    {
        const QSignalBlocker quiet(NameMemo);
        NameMemo->hide();
        NameMemo->resize(0, NameMemo->height());
    }
    // The keys go to the canvas again: left with the hidden memo, Delete
    // (and every text command) went to the memo, so a node just made by
    // typing looked selected but could not be deleted until it was clicked.
    if (focused || NameMemo->hasFocus()) AddFlow->setFocus(Qt::OtherFocusReason);
}

void TKViewPatch::CancelNameEdit() {
    EndNameEdit();
    KFlowBox* target = EditTarget;
    EditTarget = nullptr;
    if (!target) return;
    if (target->Key == "blank") {
        AddFlow->Model().RemoveBox(target);
        AddFlow->Model().Changed();
    } else if (TKViewNode* view = ViewNodeOfBox(target)) {
        // The box grew with the typed text: it takes the node's size again.
        view->ApplyBounds();
    }
}

void TKViewPatch::NodeNameChosen(const std::string& Text) {
    EndNameEdit();
    const std::string folder = ExtractFilePath(GetFileName());
    std::string name;
    if (!folder.empty() && !Text.empty() && IsFileThere(ResolveRelativePath(folder, Text))) {
        name = Text;
    } else {
        if (GNodeFactory) GNodeFactory->GetFileName(Text, name);
        if (name.empty()) name = Text;
    }
    name = TrimBlanks(name);
    std::string bracket;
    if (const auto open = name.find('('); open != std::string::npos) {
        bracket = name.substr(open);
        name.erase(open);
    }
    std::string result = TrimBlanks(SymbolToOperatorName(TrimBlanks(name)));
    if (!bracket.empty()) result = TrimBlanks(result + " " + bracket);
    // A text that names nothing is a comment of the text itself, not of the
    // name made of it ("a(b" stays "a(b").
    if (result.empty() || result != NameAtEditStart) CreateNodeFromName(result, TrimBlanks(Text));
    NotifyInspector = true;
}

void TKViewPatch::CreateNodeFromName(const std::string& Name, const std::string& Comment) {
    const std::string& comment = Comment.empty() ? Name : Comment;
    TKPatchClass* patchClass = Patch->PatchClass;
    const std::string folder = ExtractFilePath(GetFileName());
    std::string test = Name;
    if (!folder.empty() && !Name.empty()) {
        const std::string resolved = ResolveRelativePath(folder, Name);
        if (IsFileThere(resolved)) test = resolved;
    }
    const bool creatable =
        !Name.empty() && GNodeFactory &&
        (GNodeFactory->CanCreate(test) || (GPatchFactory && GPatchFactory->CanInsertPatch(test, patchClass)));
    KFlowBox* target = EditTarget;
    const bool onNode = target && target->Key != "blank";
    bool replaced = false;
    if (!Name.empty() && onNode) {
        // The node is replaced in place: its element and links are copied,
        // the copy gets the new name and a new id, the old node goes.
        TKViewNode* view = ViewNodeOfBox(target);
        const std::int32_t id = view ? view->Node->NodeId : -1;
        TKPatchAction* description = patchClass ? patchClass->Document->GetPatchAction() : nullptr;
        if (!description || !description->FindNode(id)) {
            GLog->ErrorFmt("can't alter existing node. old node with id %d not found.", id);
            EditTarget = nullptr;
            return;
        }
        TKPatchAction* copy = nullptr;
        const std::int32_t ids[] = {id};
        description->CopyNodes(copy, 2, ids);
        if (!copy) return;
        TKNodeAction* node = copy->FindNode(id);
        if (creatable) {
            node->SetNodeName(Name);
        } else {
            // A text that names nothing becomes a comment in the node's place.
            MakeComment(node, comment, target);
        }
        patchClass->RenumberNodes(copy);
        copy->AddNode(id)->SetDeleteMe();
        copy->SetNodeName(patchClass->Name);
        delete PendingAction;
        PendingAction = copy;
        if (creatable) patchClass->ChangingManagers = 1;
        FlushPendingAction();
        patchClass->ChangingManagers = 0;
        replaced = true;
    } else if (!Name.empty() && target) {
        TKNodeAction* node = EnsurePendingAction()->AddNode(-1);
        TKBoundsAction* bounds = node->AddBounds(btNode);
        bounds->SetLeft(RoundHalfUp(target->Left));
        bounds->SetTop(RoundHalfUp(target->Top));
        bounds->SetWidth(0);
        bounds->SetHeight(0);
        if (creatable) {
            node->SetNodeName(Name);
            const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(test);
            TKClassLook look;
            std::string category;
            if (nodeClass) {
                look = LookOfClass(nodeClass, test);
                category = nodeClass->GetCategory();
            } else {
                // A patch file: a patch node like this view's own.
                look = {true, false, Patch->GetDefaultWindowBounds(), Patch->GetDefaultBoxBounds()};
                category = NodeClassOf<TKPatch>().GetCategory();
            }
            if (look.Big) {
                if (look.IOBox)
                    node->SetComponentMode(cmInABox);
                else if (category != "Other")
                    node->SetComponentMode(cmInAWindow);
                const QPoint mouse = AddFlow->viewport()->mapToGlobal(FMousePx) - QPoint(15, 10);
                TKBoundsAction* window = node->AddBounds(btWindow);
                window->SetLeft(mouse.x() * TwipsPerPixelInt);
                window->SetTop(mouse.y() * TwipsPerPixelInt);
                window->SetWidth(look.Window.Width);
                window->SetHeight(look.Window.Height);
                TKBoundsAction* box = node->AddBounds(btBox);
                box->SetLeft(RoundHalfUp(target->Left));
                box->SetTop(RoundHalfUp(target->Top));
                box->SetWidth(look.Box.Width);
                box->SetHeight(look.Box.Height);
            }
        } else {
            MakeComment(node, comment, target);
        }
    }
    if (!replaced && target && target->Key == "blank") {
        if (EditTarget == target) EditTarget = nullptr;
        AddFlow->Model().RemoveBox(target);
        AddFlow->Model().Changed();
    }
    FlushPendingAction();
}

// --- double click ---------------------------------------------------------------------------------

void TKViewPatch::FlowDblClick() {
    if (Locked) return;
    KFlowModel& model = AddFlow->Model();
    if (model.PointedArea() == KFlowArea::Link || model.PointedArea() == KFlowArea::LinkHandle) return;
    // The second right press of the double click began panning again.
    if (Mode == vmPanning && LastButton == Qt::RightButton) {
        SetMode(vmIdle);
        model.SelectMode = model.CanMoveNode = true;
    }
    if (Mode == vmIdle && !HoverPin) {
        if (LastButton == Qt::RightButton) {
            if (NameMemoVisible()) CommitNameMemo();
            Deselect();
            EditTarget = CreatePlaceholder(2);
            CreateNodeFromName("IOBox (Value Advanced)");
            NotifyInspector = true;
        } else {
            BeginNameEdit(CreatePlaceholder(5));
        }
    } else if (Mode == vmOverNode && !PressedOutsideNode && LastButton != Qt::RightButton) {
        KFlowBox* pointed = model.PointedBox();
        if (pointed && pointed->Tag == -1)
            BeginNameEdit(pointed);
        else if (PressedNode)
            BeginNameEdit(PressedNode->FlowNode);
    }
}

}  // namespace zarn
