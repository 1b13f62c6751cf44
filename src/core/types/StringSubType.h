// String sub-types: what the text of a string pin is (plain, multi-line, long,
// a file name with a dialog filter, a folder, an IP address, a URL, a string
// stream), the text new slices get and an optional maximum length. Nodes take
// the rows of the string type library, StringTypeLib().
#pragma once

#include <cstdint>
#include <string>

#include "core/types/EnumSubType.h"

namespace zarn {

// Flag bits of TKStringSubType::Flags.
enum TKStringFlags : std::uint16_t {
    sfLineBreaks = 0x0002,  // edited in a multi-line window, word-wrapped
    sfCanBeLong = 0x0004,
    sfFileName = 0x0100,
    sfDirectory = 0x0200,
    sfIPAddress = 0x2000,
    sfURL = 0x4000,
    sfStream = 0x8000,
    // A secret (a password, a login): shown masked and logged as "***".
    sfSecret = 0x0800,
};

// What the editor, its tips and the logs show in place of a secret's text.
inline constexpr char KSecretMask[] = "***";

class TKStringSubType : public TKSubType {
public:
    // Stores the fields, DefaultText := ADefault, and enters its description in
    // "All String Subtypes".
    TKStringSubType(const std::string& ADefault, std::int32_t AMaxLength, std::uint16_t AFlags,
                    const std::string& AMask);
    // Default, MaxLength, Flags and DefaultText of Source (not its mask, not its
    // name); catalogued like any other.
    static TKStringSubType* CreateCopy(const TKStringSubType* Source);

    // "String", "Filename", "Directory", "IP Adress String", "URL" or "String
    // Stream" (the last flag that applies wins), then " with Linebreaks",
    // " (can be long!)", " with mask " and the mask; a name goes in front.
    std::string GetDescription() const override;

    // The text new slices get (DefaultText may differ: the copies below).
    std::string Default;
    // A file-dialog filter "description|pattern[|description|pattern ...]".
    std::string Mask;
    // The most characters an editor accepts; -1 for no limit.
    std::int32_t MaxLength = -1;
    std::uint16_t Flags = 0;  // TKStringFlags

private:
    TKStringSubType() = default;
};

// ASubType is a string sub-type whose values are secret (sfSecret).
bool IsSecretSubType(const TKSubType* ASubType);

// The predefined string sub-types, one field per row, built on first use.
class TKStringTypeLib {
public:
    TKStringTypeLib();
    ~TKStringTypeLib();
    TKStringTypeLib(const TKStringTypeLib&) = delete;
    TKStringTypeLib& operator=(const TKStringTypeLib&) = delete;

    TKStringSubType* Multiline;
    TKStringSubType* SingleLine;
    TKStringSubType* LongText;
    TKStringSubType* Stream;
    TKStringSubType* DefaultText;
    TKStringSubType* Letter;
    TKStringSubType* Term;
    TKStringSubType* SevenSegmentDigits;
    TKStringSubType* PadChar;
    TKStringSubType* Greeting;
    TKStringSubType* ChatChannel;
    TKStringSubType* Nickname;
    TKStringSubType* Code;
    TKStringSubType* HTML;
    TKStringSubType* XML;
    TKStringSubType* Condition;
    TKStringSubType* Wildcard;
    TKStringSubType* Directory;
    TKStringSubType* FileMask;
    TKStringSubType* Filename;
    TKStringSubType* PatchFile;
    TKStringSubType* ImageFile;
    TKStringSubType* TextFile;
    TKStringSubType* XMLFile;
    TKStringSubType* DTDFile;
    TKStringSubType* MP3File;
    TKStringSubType* MediaFile;
    TKStringSubType* PlaylistFile;
    TKStringSubType* FlashFile;
    TKStringSubType* XFile;
    TKStringSubType* DDSFile;
    TKStringSubType* DLLFile;
    TKStringSubType* LogFile;
    TKStringSubType* ExecutableFile;
    TKStringSubType* IPAddress;
    TKStringSubType* HostName;    // copy of IPAddress, new slices "localhost"
    TKStringSubType* ChatServer;  // copy of IPAddress, new slices a public chat server
    TKStringSubType* Proxy;       // copy of IPAddress, new slices empty
    TKStringSubType* DriveLetter;
    TKStringSubType* URL;
    TKStringSubType* SendChannel;
    TKStringSubType* TwoChars;
    // A password or login: masked in the inspector, IO boxes and every log.
    TKStringSubType* Secret;

    // The folder of the program's executable (with its separator) when the
    // library was built: the file-name rows' defaults start with it.
    std::string ProgramFolder;
};

// The library, created with all its rows by StringTypeLib on first use;
// FreeStringTypeLib frees it (finalization, tests).
extern TKStringTypeLib* GStringTypeLib;
TKStringTypeLib* StringTypeLib();
void FreeStringTypeLib();

// "All String Subtypes": every string sub-type under its description. Nothing
// reads it. Created on first use; FreeAllStringSubtypes for finalization.
extern TKEnumSubType* GAllStringSubtypes;
TKEnumSubType* AllStringSubtypes();
void FreeAllStringSubtypes();

}  // namespace zarn
