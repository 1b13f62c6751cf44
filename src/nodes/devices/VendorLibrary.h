// Vendor libraries that lie beside the program and are not part of it: they
// are loaded only from the folder "lib" under the executable's folder, by
// absolute path, so that the loader never searches for them and a library of
// the same name in the working directory is never picked up.
#pragma once

#include <string>

namespace zarn {

// "<ExeDir>/<RelativeName>", normalised.
std::string VendorLibraryPath(const std::string& ExeDir, const char* RelativeName);
// VendorLibraryPath of the running executable's folder; empty when that is
// unknown.
std::string ProgramVendorLibraryPath(const char* RelativeName);
// dlopen of Path (now, locally); null when Path is not absolute, is not a
// regular file or does not load.
void* OpenVendorLibrary(const std::string& Path);

}  // namespace zarn
