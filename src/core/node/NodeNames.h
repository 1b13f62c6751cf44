// The texts by which users and the node registry know a node class, built from
// its info record, and back.
//
// Arithmetic and comparison nodes carry word names ("Add", "LT") in their info
// record but are shown and typed with operator symbols ("+", "<"). The
// registry keys classes by the word form and lists them by the symbol form.
#pragma once

#include <string>
#include <string_view>

#include "core/node/BasicNode.h"

namespace zarn {

// The symbol of "Add", "Multiply", "Subtract", "Divide", "EQ", "LT", "GT",
// "LE" and "GE" (exact, case-sensitive match of the whole name); any other
// name unchanged.
std::string OperatorNameToSymbol(std::string_view Name);
// The inverse: the word for one of the nine symbols, any other text unchanged.
// Used when the user types a node name.
std::string SymbolToOperatorName(std::string_view Symbol);

// "Name (Category Version)", or "Name (Category)" when the version is empty:
// the class full name, the registry's key.
std::string NodeInfoToText(const TKNodeInfo& Info);
// The same with the name through OperatorNameToSymbol ("+ (Value)"): node
// captions, the node browser, the inspector.
std::string NodeInfoToDisplayText(const TKNodeInfo& Info);
// Reads name, category and version back out of a full-name text. Only a text
// holding "(" and ")" and no "," qualifies: Name is the text before the first
// "(", trimmed; of the rest after it, Category runs to the first blank and
// Version from there to the first ")"; without a blank Category runs to the
// first ")". A text that does not qualify leaves Info unchanged.
void ParseNodeInfoText(std::string_view Text, TKNodeInfo& Info);

}  // namespace zarn
