// The installed font families, read through fontconfig.
#pragma once

#include "utils/StringLists.h"

namespace zarn {

// Clears List, makes it sorted with duplicates ignored and fills it with the
// family names of the installed fonts, each cut to at most 31 characters.
// A font's first family name counts, and so do its further English (or
// language-less) ones, so faces that a font also offers under a family name of
// their own ("DejaVu Sans Condensed") are listed as well. Names are Windows-1252 text; characters it cannot
// hold become "?". A fresh fontconfig configuration is loaded per call, so
// FONTCONFIG_FILE is read at the moment of the call. A null List fails the
// assertion "unassigned string list given".
void GetSystemFontNames(TKStringList* List);

}  // namespace zarn
