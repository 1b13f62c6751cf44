#include "core/startup/FileAssociation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/Errors.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace fs = std::filesystem;

std::string UserDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && IsAbsolutePath(dataHome)) return AddTrailingBackslash(dataHome);
    const char* home = std::getenv("HOME");
    if (home && *home) return AddTrailingBackslash(home) + ".local/share/";
    return std::string();
}

std::string DesktopExecArgument(std::string_view Argument) {
    std::string quoted = "\"";
    for (char c : Argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out;
}

TKFileAssociation MakeFileAssociation(const std::string& Executable, const std::string& DataFolder) {
    for (char c : Executable)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw EKError("the program's path holds a control character and cannot be named in a desktop entry");
    // A desktop entry is UTF-8 through and through: desktops drop a file with
    // other bytes in it. And a "%" inside a quoted argument is a field code to
    // some desktops, which then refuse the entry. Neither can be written so
    // that every desktop reads it, so nothing is written.
    if (WideToUTF8(UTF8ToWide(Executable)) != Executable)
        throw EKError("the program's path is not valid UTF-8 and cannot be named in a desktop entry: " +
                      EscapeLineBreaks(Executable));
    if (Executable.find('%') != std::string::npos)
        throw EKError("the program's path holds a \"%\" and cannot be named in a desktop entry: " + Executable);

    const std::string folder = AddTrailingBackslash(DataFolder);
    const std::string exec = DesktopExecArgument(Executable);
    TKFileAssociation result;
    result.MimePackagePath = folder + "mime/packages/zarn.xml";
    result.MimePackage = std::string() +
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                         "  <mime-type type=\"" + KPatchMimeType + "\">\n"
                         "    <comment>|||| ZARN Patch</comment>\n"
                         "    <sub-class-of type=\"application/xml\"/>\n"
                         "    <glob pattern=\"*.znp\"/>\n"
                         "  </mime-type>\n"
                         "</mime-info>\n";
    result.DesktopEntryPath = folder + "applications/zarn.desktop";
    // The entry serves the association only; it adds nothing to the
    // application menus (NoDisplay), as the registry keys added nothing there.
    result.DesktopEntry = std::string() +
                          "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=ZARN\n"
                          "Exec=" + exec + " /o %F\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=" + KPatchMimeType + ";\n"
                          "Actions=Open;\n"
                          "\n"
                          "[Desktop Action Open]\n"
                          "Name=Open\n"
                          "Exec=" + exec + " /o %F\n";
    return result;
}

namespace {

bool FileHolds(const std::string& FileName, const std::string& Expected) {
    std::ifstream file(FileName, std::ios::binary);
    if (!file) return false;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content == Expected;
}

void ReplaceFile(const std::string& FileName, const std::string& Content) {
    std::error_code ec;
    fs::create_directories(fs::path(FileName).parent_path(), ec);
    if (ec) throw EKFileError("cannot create the folder of " + FileName + ": " + ec.message());
    ReplaceFileWithString(Content, FileName, ReplacedFileMode(FileName));
}

}  // namespace

bool FileAssociationIsCurrent(const TKFileAssociation& Association) {
    return FileHolds(Association.MimePackagePath, Association.MimePackage) &&
           FileHolds(Association.DesktopEntryPath, Association.DesktopEntry);
}

void WriteFileAssociation(const TKFileAssociation& Association) {
    ReplaceFile(Association.MimePackagePath, Association.MimePackage);
    ReplaceFile(Association.DesktopEntryPath, Association.DesktopEntry);
}

}  // namespace zarn
