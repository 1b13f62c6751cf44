// Paths: the one place that decides how the program spells file names.
//
// - In memory, paths are native: "/" separates folders.
// - Texts that come from stored files (patches, Args.txt, edit actions) may hold
//   "\" written on another system; every function here reads "\" as a separator
//   too, and every function that builds a path returns it with "/".
// - A path is absolute when it starts with a separator.
// - Stored texts keep "\" when written (ToStoredPath), so patch files stay
//   exchangeable with machines that read them that way.
//
// The consequence: a file whose own name holds a "\" cannot be named by these
// functions. That is the price of reading stored texts the same way everywhere.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// "/" and "\".
bool IsPathSeparator(char C);

// Every "\" becomes "/": a stored text read into memory.
std::string ToNativePath(std::string_view Path);
// Every "/" becomes "\": a path written into a stored text.
std::string ToStoredPath(std::string_view Path);

// Starts with a separator.
bool IsAbsolutePath(std::string_view Path);

// The part after the last separator (the whole text when there is none).
std::string ExtractFileName(std::string_view Path);
// The part up to and including the last separator, native; empty when there is none.
std::string ExtractFilePath(std::string_view Path);

// Path (native) with "/" appended unless it already ends with a separator.
// The empty path gives "/".
std::string AddTrailingBackslash(std::string_view Path);

// Path (native) unchanged when it is absolute; otherwise AddTrailingBackslash(BaseDir)
// + Path, with the current directory when BaseDir is empty.
std::string MakeAbsolutePath(std::string_view Path, std::string_view BaseDir);
// AddTrailingBackslash(MakeAbsolutePath(Path, BaseDir)).
std::string MakeAbsoluteFolder(std::string_view Path, std::string_view BaseDir);

// RelPath taken relative to BaseDir, component by component: each ".." removes
// one folder (the last one added from RelPath, else a trailing folder of BaseDir),
// "." is dropped, every other component is appended. BaseDir loses one trailing
// separator first. When the ".." steps would climb above the folders BaseDir has
// (one per separator in it), the result is that BaseDir, with nothing of RelPath.
//
// Patches store names like "..\..\x.znp"; for those the results are what they
// always were ("/a/b/c/" and "../../x.znp" give "/a/x.znp"). Earlier the steps
// were counted over the whole text, so "sub\..\x.avi" climbed out of BaseDir and
// "x..\" counted as a step.
std::string ResolveRelativePath(std::string_view BaseDir, std::string_view RelPath);

// The file name (after the last separator) without the part from its last "." on.
std::string FileNameWithoutExtension(std::string_view FileName);
// The folder part (native, with its separator) followed by FileNameWithoutExtension.
std::string PathWithoutExtension(std::string_view FileName);
// The text after the last "." of the file name, without the dot; empty when there is none.
std::string ExtractExtension(std::string_view FileName);

// False when Name holds any of  " * / : < > ? \ |  ; every other byte is allowed.
// Names are kept exchangeable with systems that refuse those characters.
bool IsValidFileName(std::string_view Name);
// Every character IsValidFileName rejects becomes "_".
std::string SanitizeFileName(std::string_view Name);
// IsValidFileName of the file name, and the extension is ".znp" or ".xml" in any case.
bool IsPatchFile(std::string_view FileName);

// The running program's file ("" when it cannot be read).
std::string ExecutablePath();

}  // namespace zarn
