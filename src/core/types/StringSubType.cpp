#include "core/types/StringSubType.h"

#include <iterator>

#include "core/runtime/Clock.h"
#include "utils/Paths.h"

namespace zarn {

TKEnumSubType* GAllStringSubtypes = nullptr;
TKStringTypeLib* GStringTypeLib = nullptr;

TKEnumSubType* AllStringSubtypes() {
    if (!GAllStringSubtypes) {
        EnsureGClock();
        GAllStringSubtypes = new TKEnumSubType("All String Subtypes");
    }
    return GAllStringSubtypes;
}

void FreeAllStringSubtypes() {
    delete GAllStringSubtypes;
    GAllStringSubtypes = nullptr;
}

// ---------------------------------------------------------------------------
// TKStringSubType

TKStringSubType::TKStringSubType(const std::string& ADefault, std::int32_t AMaxLength, std::uint16_t AFlags,
                                 const std::string& AMask)
    : Default(ADefault), Mask(AMask), MaxLength(AMaxLength), Flags(AFlags) {
    SetDefaultText(ADefault);
    AllStringSubtypes()->AddName(GetDescription(), this);
}

TKStringSubType* TKStringSubType::CreateCopy(const TKStringSubType* Source) {
    auto* copy = new TKStringSubType();
    copy->Default = Source->Default;
    copy->MaxLength = Source->MaxLength;
    copy->Flags = Source->Flags;
    copy->SetDefaultText(Source->DefaultText);
    AllStringSubtypes()->AddName(copy->GetDescription(), copy);
    return copy;
}

std::string TKStringSubType::GetDescription() const {
    std::string text = "String";
    if (Flags & sfFileName) text = "Filename";
    if (Flags & sfDirectory) text = "Directory";
    if (Flags & sfIPAddress) text = "IP Adress String";
    if (Flags & sfURL) text = "URL";
    if (Flags & sfStream) text = "String Stream";
    if (Flags & sfLineBreaks) text += " with Linebreaks";
    if (Flags & sfCanBeLong) text += " (can be long!)";
    if (!Mask.empty()) text += " with mask " + Mask;
    if (!Name.empty()) text = Name + " " + text;
    return text;
}

bool IsSecretSubType(const TKSubType* ASubType) {
    const auto* type = dynamic_cast<const TKStringSubType*>(ASubType);
    return type && (type->Flags & sfSecret) != 0;
}

// ---------------------------------------------------------------------------
// The library

namespace {
constexpr std::int32_t KNoLimit = -1;

TKStringSubType* Row(const std::string& Default, std::int32_t MaxLength, std::uint16_t Flags,
                     const std::string& Mask = std::string()) {
    return new TKStringSubType(Default, MaxLength, Flags, Mask);
}

TKStringSubType* CopyWithDefault(const TKStringSubType* Source, const std::string& Default) {
    TKStringSubType* copy = TKStringSubType::CreateCopy(Source);
    copy->Default = Default;  // only the field: DefaultText stays the source's
    return copy;
}

const char* const KImageMask =
    "All Pictures (*.bmp, *.dds, *.hdr, *.jpg, *.png, *.tif, "
    "*.tga)|*.bmp;*.dds;*.hdr;*.jpg;*.png;*.tif;*.tga|"
    "Bitmap (*.bmp)|*.bmp|HDR (*.hdr)|*.hdr|DDS (*.dds)|*.dds|JPG (*.jpg)|*.jpg|PNG (*.png)|*.png|"
    "TIFF (*.tif)|*.tif|Targa (*.tga)|*.tga";
const char* const KMediaMask =
    "All Streams (*.aif, *.avi, *.mid, *.mka, *.mkv, *.mov, *.mpg, *.ogg, *.rm, *.wmv, *.mp3, *.wav, "
    "*.wma)|*.aif;*.aiff;*.avi;*.mov;*.mpg;*.mka;*.mkv;*.mpeg;*.ogg;*.rm;*.wmv;*.mid;*.wma;*.mp3;*.wav|"
    "AVI (*.avi)|*.avi|Quicktime (*.mov, *.aif)|*.mov;*.aif;*.aiff|Ogg Media (*.ogg)|*.ogg|"
    "Matroska (*.mka, *.mkv)|*.mka;*.mkv|RealMedia (*.rm)|*.rm|WindowsMedia (*.wmv, *.wma)|*.wmv;*.wma|"
    "MIDI (*.mid)|*.mid|MPEG (*.mpg, *.mpeg)|*.mpg;*.mpeg|MP3 (*.mp3)|*.mp3|Wave (*.wav)|*.wav";
}  // namespace

TKStringTypeLib::TKStringTypeLib() : ProgramFolder(ExtractFilePath(ExecutablePath())) {
    const std::string& p = ProgramFolder;
    Multiline = Row("", KNoLimit, 0x0002);
    SingleLine = Row("", KNoLimit, 0x0000);
    LongText = Row("", KNoLimit, 0x0006);
    Stream = Row("", KNoLimit, 0x8000);
    DefaultText = Row("text", KNoLimit, 0x0000);
    Letter = Row("m", KNoLimit, 0x0000);
    Term = Row("0+0", KNoLimit, 0x0000);
    SevenSegmentDigits = Row("8.", KNoLimit, 0x0000);
    PadChar = Row("-", KNoLimit, 0x0000);
    Greeting = Row("Hello", KNoLimit, 0x0000);
    ChatChannel = Row("#zarn", KNoLimit, 0x0000);
    Nickname = Row("", 9, 0x0000);
    Code = Row("// hello world", KNoLimit, 0x0006);
    HTML = Row("<html><body bgcolor=\"#000000\">zarn</body></html>", KNoLimit, 0x0016);
    XML = Row("<?xml version=\"1.0\" encoding=\"utf-8\"?>", KNoLimit, 0x000E);
    Condition = Row("1=0", KNoLimit, 0x0002);
    Wildcard = Row("*", KNoLimit, 0x0002);
    Directory = Row(p, KNoLimit, 0x0200);
    FileMask = Row("*.*", KNoLimit, 0x0000, "*.*");
    Filename = Row("", KNoLimit, 0x0100);
    PatchFile = Row(p + "callmenames.znp", KNoLimit, 0x0100, "Patch (*.znp)|*.znp");
    ImageFile = Row(p + "image.jpg", KNoLimit, 0x1100, KImageMask);
    TextFile = Row(p + "file.txt", KNoLimit, 0x0100, "Text (*.txt)|*.txt");
    XMLFile = Row(p + "file.xml", KNoLimit, 0x0100, "XML (*.xml)|*.xml");
    DTDFile = Row(p + "file.dtd", KNoLimit, 0x0100, "DTD (*.dtd)|*.dtd");
    MP3File = Row(p + "file.mp3", KNoLimit, 0x0100, "MP3 (*.mp3)|*.mp3");
    MediaFile = Row(p + "file.avi", KNoLimit, 0x0100, KMediaMask);
    PlaylistFile = Row(p + "file.m3u", KNoLimit, 0x0100, "MP3 Playlist (*.m3u)|*.m3u");
    FlashFile = Row(p + "file.swf", KNoLimit, 0x0100, "Shockwave Flash (*.swf)|*.swf");
    XFile = Row(p + "file.x", KNoLimit, 0x0100, "X Files (*.x)|*.x");
    DDSFile = Row(p + "file.dds", KNoLimit, 0x0100, "DirectDraw Surface (*.dds)|*.dds");
    DLLFile = Row(p + "file.dll", KNoLimit, 0x0100, "DLL (*.dll)|*.dll");
    LogFile = Row(p + "logs/logfile.log", KNoLimit, 0x0100, "LOG (*.log)|*.log");
    // Empty: there is no command interpreter to start by default.
    ExecutableFile = Row("", KNoLimit, 0x0100, "Windows Executable (*.exe, *.com, *.bat)|*.exe;*.com;*.bat");
    IPAddress = Row("192.168.1.1", KNoLimit, 0x2000);
    HostName = CopyWithDefault(IPAddress, "localhost");
    ChatServer = CopyWithDefault(IPAddress, "irc.libera.chat");
    Proxy = CopyWithDefault(IPAddress, "");
    DriveLetter = Row("Z", 1, 0x0000);
    URL = Row("http://www.example.com/", KNoLimit, 0x4000);
    SendChannel = Row("devnul", KNoLimit, 0x0000);
    TwoChars = Row("aa", 2, 0x0000);
    Secret = Row("", KNoLimit, sfSecret);
}

TKStringTypeLib::~TKStringTypeLib() {
    TKStringSubType* rows[] = {
        Multiline,   SingleLine,     LongText,    Stream,
        DefaultText, Letter,         Term,        SevenSegmentDigits,
        PadChar,     Greeting,       ChatChannel, Nickname,
        Code,        HTML,           XML,         Condition,
        Wildcard,    Directory,      FileMask,    Filename,
        PatchFile,   ImageFile,      TextFile,    XMLFile,
        DTDFile,     MP3File,        MediaFile,   PlaylistFile,
        FlashFile,   XFile,          DDSFile,     DLLFile,
        LogFile,     ExecutableFile, IPAddress,   HostName,
        ChatServer,  Proxy,          DriveLetter, URL,
        SendChannel, TwoChars,       Secret,
    };
    for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
        if (GAllStringSubtypes)
            GAllStringSubtypes->DeleteEntry(GAllStringSubtypes->Entries.IndexOfObject(*it));
        delete *it;
    }
}

TKStringTypeLib* StringTypeLib() {
    if (!GStringTypeLib) {
        EnsureGClock();
        GStringTypeLib = new TKStringTypeLib();
    }
    return GStringTypeLib;
}

void FreeStringTypeLib() {
    delete GStringTypeLib;
    GStringTypeLib = nullptr;
}

}  // namespace zarn
