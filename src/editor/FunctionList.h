// TKRightClickFunctionList: the pop-up list of the shader language's
// built-in functions for the effect code editor. The functions come from the
// reference file effects/hlsl.hgl, read once; the list shows them under
// their first letters, hovering one shows its usage and description, and a
// click hands its name to the editor.
#pragma once

#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "editor/ScrollingMenu.h"

namespace zarn {

struct TKhlslMethod {
    std::string Name;
    std::string Usage;
    std::string Description;
};

// Reads a function reference: the root element's child "FUNCTIONREFERENCE"
// holds one element per function whose first three child elements give
// name, usage and description (their names are not examined). A missing
// file logs "File %s not found"; a file that is no XML logs an error; an
// entry with fewer than three parts is skipped with a warning. Functions
// keep the file's order.
std::vector<TKhlslMethod> ReadFunctionReference(const std::string& FileName);

class TKRightClickFunctionList {
public:
    // FileName empty: effects/hlsl.hgl in the program's folder.
    explicit TKRightClickFunctionList(QWidget* Owner = nullptr, const std::string& FileName = std::string());
    ~TKRightClickFunctionList();
    TKRightClickFunctionList(const TKRightClickFunctionList&) = delete;
    TKRightClickFunctionList& operator=(const TKRightClickFunctionList&) = delete;

    // The letters A to Z in order; a function listed out of the order of its
    // first letter ends the list there.
    void BuildMenu();
    void PopupAt(const QPoint& Point);
    // Pops up for Owner (the code editor), whose Choose gets the chosen
    // name: the list goes when Owner's window goes, hides, changes mode or
    // another window becomes active, and then chooses for nobody.
    void PopupFor(QWidget* Owner, const QPoint& Point, std::function<void(const QString& Text)> Choose);
    // Whether the list is on screen for Owner.
    bool ShownFor(const QWidget* Owner) const;
    void ClosePopup();
    void FunctionChosen(const QString& Text);
    void ShowFunctionHelp(const QString& Text, TKScrollingMenu* Menu);
    // "usage: " + usage, an empty line, the description; empty for an
    // unknown name (case-sensitive).
    std::string GetUsageText(const std::string& Name) const;

    TKScrollingMenu* Menu;
    std::function<void(const QString& Text)> OnChoose;
    bool Popped = false;
    std::vector<TKhlslMethod> Functions;
};

// The program's one function list, made on first use; freed at exit.
TKRightClickFunctionList* GRightClickFunctionList();
void FreeRightClickFunctionList();

}  // namespace zarn
