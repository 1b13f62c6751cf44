// The file nodes' unit: creates "System Folder Type" and registers Dir,
// SubDir, Reader, Writer, FileName, Mover, Copier, ModificationDate, Exists,
// Copier (Async) and SystemFolder, in this order. Called from the program's
// unit table; nothing registers itself.
#pragma once

namespace zarn {

// Needs the predefined value and string sub-types.
void InitFileNodes();
// Unregisters and frees the enumeration.
void FinalizeFileNodes();

}  // namespace zarn
