#include "editor/FunctionList.h"

#include <filesystem>
#include <pugixml.hpp>

#include "core/patch/PatchFactory.h"
#include "core/runtime/Log.h"
#include "editor/QtText.h"
#include "platform/ui/PopupOwner.h"
#include "utils/Paths.h"

namespace zarn {

namespace {

// Every text below an element, in document order.
void AppendText(const pugi::xml_node& Node, std::string& Text) {
    for (const pugi::xml_node& child : Node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            Text += child.value();
        else if (child.type() == pugi::node_element)
            AppendText(child, Text);
    }
}

std::string DefaultReferenceFile() {
    const std::string folder = GPatchFactory && !GPatchFactory->ProgramFolder.empty()
                                   ? GPatchFactory->ProgramFolder
                                   : ExtractFilePath(ExecutablePath());
    return AddTrailingBackslash(folder) + "effects/hlsl.hgl";
}

}  // namespace

std::vector<TKhlslMethod> ReadFunctionReference(const std::string& FileName) {
    std::vector<TKhlslMethod> functions;
    std::error_code error;
    if (!std::filesystem::is_regular_file(FileName, error)) {
        GLog->WarningFmt("File %s not found", FileName);
        return functions;
    }
    pugi::xml_document document;
    // No DTD is read and no entity fetched: the file is only data.
    const pugi::xml_parse_result parsed = document.load_file(FileName.c_str(), pugi::parse_default);
    if (!parsed) {
        GLog->ErrorFmt("%s: %s at offset %d; the function list stays empty", FileName, parsed.description(),
                       static_cast<std::int32_t>(parsed.offset));
        return functions;
    }
    const pugi::xml_node reference = document.document_element().child("FUNCTIONREFERENCE");
    std::int32_t index = 0;
    for (const pugi::xml_node& entry : reference.children()) {
        if (entry.type() != pugi::node_element) continue;
        ++index;
        std::vector<pugi::xml_node> parts;
        for (const pugi::xml_node& part : entry.children())
            if (part.type() == pugi::node_element) parts.push_back(part);
        if (parts.size() < 3) {
            GLog->WarningFmt("%s: function %d has no name, usage and description; left out", FileName, index);
            continue;
        }
        TKhlslMethod method;
        AppendText(parts[0], method.Name);
        AppendText(parts[1], method.Usage);
        AppendText(parts[2], method.Description);
        functions.push_back(std::move(method));
    }
    return functions;
}

TKRightClickFunctionList::TKRightClickFunctionList(QWidget* Owner, const std::string& FileName) {
    Menu = new TKScrollingMenu(Owner);
    Menu->OnChoose = [this](const QString& Text) { FunctionChosen(Text); };
    Menu->OnHover = [this](const QString& Text, TKScrollingMenu* M) { ShowFunctionHelp(Text, M); };
    Functions = ReadFunctionReference(FileName.empty() ? DefaultReferenceFile() : FileName);
    BuildMenu();
}

TKRightClickFunctionList::~TKRightClickFunctionList() {
    UnbindPopup(this);
    delete Menu;
}

void TKRightClickFunctionList::BuildMenu() {
    Menu->Clear();
    std::size_t position = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        bool first = true;
        while (position < Functions.size()) {
            const QString name = Utf8ToQString(Functions[position].Name);
            if (name.isEmpty() || name[0].toUpper() != QLatin1Char(letter)) break;
            if (first) Menu->AddHeading(QString(QLatin1Char(letter)));
            first = false;
            Menu->AddRun(name + QStringLiteral("    "));
            ++position;
        }
    }
    Menu->FinishDocument();
}

void TKRightClickFunctionList::PopupAt(const QPoint& Point) {
    Popped = true;
    const TKScreenArea area = ScreenAreaAt(Point);
    const int w = Menu->width(), h = Menu->height();
    const int x = std::min(Point.x(), area.Monitor.left() + area.Monitor.width() - w - 2);
    const int y = std::max(std::min(Point.y(), area.Monitor.top() + area.Monitor.height() - area.TaskBar - h / 2),
                           area.Monitor.top() + h / 2);
    Menu->PopupAt(QPoint(x + 2, y - h / 2));
}

void TKRightClickFunctionList::PopupFor(QWidget* Owner, const QPoint& Point,
                                        std::function<void(const QString& Text)> Choose) {
    OnChoose = std::move(Choose);
    PopupAt(Point);
    BindPopup(this, Owner, [this] {
        ClosePopup();
        OnChoose = nullptr;
    });
}

bool TKRightClickFunctionList::ShownFor(const QWidget* Owner) const {
    return Popped && Owner && PopupOwner(this) == Owner;
}

void TKRightClickFunctionList::ClosePopup() {
    UnbindPopup(this);
    if (!Popped) return;
    Popped = false;
    Menu->hide();
}

void TKRightClickFunctionList::FunctionChosen(const QString& Text) {
    if (OnChoose) OnChoose(Text);
}

void TKRightClickFunctionList::ShowFunctionHelp(const QString& Text, TKScrollingMenu* M) {
    if (M) M->ShowHelpText(GetUsageText(QStringToUtf8(Text)));
}

std::string TKRightClickFunctionList::GetUsageText(const std::string& Name) const {
    for (const TKhlslMethod& method : Functions)
        if (method.Name == Name) return "usage: " + method.Usage + "\r\n\r\n" + method.Description;
    return {};
}

namespace {
TKRightClickFunctionList* GFunctionList = nullptr;
}  // namespace

TKRightClickFunctionList* GRightClickFunctionList() {
    if (!GFunctionList) GFunctionList = new TKRightClickFunctionList(nullptr);
    return GFunctionList;
}

void FreeRightClickFunctionList() {
    delete GFunctionList;
    GFunctionList = nullptr;
}

}  // namespace zarn
