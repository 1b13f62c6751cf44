// The smallest shared layer of the core: the object base of nodes and pins
// (a description with a change event, and logging that remembers the worst
// severity an object has logged), interface ids, the enumerations and
// constants many units share, and the bounds record.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/Events.h"
#include "core/runtime/Log.h"
#include "utils/Format.h"

namespace zarn {

// An interface id: the one constant that defines an interface. Ids are
// compared by identity (their address), never by text; Name and Guid only
// serve messages and the interface register.
struct KIID {
    const char* Name;
    const char* Guid;
};
using TKInterfaceId = const KIID*;

// Base for objects that implement interfaces without being owned by interface
// references. Interfaces are abstract classes; nothing counts references, so
// an object lives exactly as long as its owner keeps it. AddRef and Release
// exist for code that mirrors counted interfaces and always answer -1.
class TNonRefCountedObject {
public:
    TNonRefCountedObject() = default;
    virtual ~TNonRefCountedObject() = default;
    TNonRefCountedObject(const TNonRefCountedObject&) = delete;
    TNonRefCountedObject& operator=(const TNonRefCountedObject&) = delete;

    std::int32_t AddRef() { return -1; }
    std::int32_t Release() { return -1; }

    // Asking for an interface: true and Obj set when this object implements
    // the interface with id Id. Classes that implement interfaces override it
    // (ProvideInterface below) and end with the inherited call.
    virtual bool QueryInterface(TKInterfaceId Id, void*& Obj);
};

// For QueryInterface overrides: when Id is I's id (I::IID, a KIID), Obj is Self as an I.
template <typename I, typename T>
bool ProvideInterface(T* Self, TKInterfaceId Id, void*& Obj) {
    if (Id != &I::IID) return false;
    Obj = static_cast<I*>(Self);
    return true;
}

// The object as interface I, or null.
template <typename I>
I* QueryAs(TNonRefCountedObject* Object) {
    void* obj = nullptr;
    if (Object && Object->QueryInterface(&I::IID, obj)) return static_cast<I*>(obj);
    return nullptr;
}

// Events carry objects (a pin announcing the pin it was linked to, a node the
// pin it gained) as an integer value holding the object's address, the way
// the variant values of events always have.
inline TKVariant ObjectVariant(const void* Object) {
    return TKVariant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(Object)));
}
template <typename T>
T* VariantObject(const TKVariant& Value) {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(Value.AsInteger()));
}

// Base of nodes, pins, patches and most core objects.
class TKObject : public TNonRefCountedObject {
public:
    TKObject();
    ~TKObject() override;

    // Fires OnDescriptionChange (sender: this object as TKObject*, value: the
    // new text) before storing the text, so a handler still reads the old one
    // through GetDescription. No comparison: the same text fires again (views
    // rely on every call reaching them).
    void SetDescription(const std::string& Text);
    const std::string& GetDescription() const { return FDescription; }

    // Adds the message to GLog with Severity; with no arguments the message is
    // used as it is (it may hold "%"), otherwise it is formatted with them.
    // Then MaxLogSeverity rises to Severity. Nodes and pins override it.
    virtual void Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity);

    void LogDebug(std::string_view Msg) { Log(Msg, {}, cmlDebug); }
    void LogMessage(std::string_view Msg) { Log(Msg, {}, cmlMessage); }
    void LogWarning(std::string_view Msg) { Log(Msg, {}, cmlWarning); }
    void LogError(std::string_view Msg) { Log(Msg, {}, cmlError); }
    template <typename... A>
    void LogDebugFmt(std::string_view Fmt, const A&... Args) {
        LogFmt(Fmt, cmlDebug, Args...);
    }
    template <typename... A>
    void LogWarningFmt(std::string_view Fmt, const A&... Args) {
        LogFmt(Fmt, cmlWarning, Args...);
    }
    template <typename... A>
    void LogErrorFmt(std::string_view Fmt, const A&... Args) {
        LogFmt(Fmt, cmlError, Args...);
    }

    TKEvent OnDescriptionChange;

protected:
    // With a description other than the default one (pins name themselves
    // once they are listed on their node, and start with none).
    explicit TKObject(std::string ADescription);

    std::string FDescription;

public:
    // The worst severity logged since the last reset (the node's debug timing
    // reset sets it back to 0); the patch view colours nodes by it. Last, so
    // that a derived class's first small fields fill the rest of its word.
    std::uint8_t MaxLogSeverity = cmlNone;

private:
    template <typename... A>
    void LogFmt(std::string_view Fmt, TKLogSeverity Severity, const A&... Args) {
        if constexpr (sizeof...(A) == 0) {
            Log(Fmt, {}, Severity);
        } else {
            const TKFormatArg list[] = {TKFormatArg(Args)...};
            Log(Fmt, TKFormatArgs(list, sizeof...(A)), Severity);
        }
    }
};

// The warnings of one burst (a frame's slices, a batch of failures) said as
// one: the first in full, the others counted in a line of their own when the
// burst ends ("... and N more like it"). A warning for each of millions of
// slices filled the log with millions of lines and held the frame.
class TKWarningBurst {
public:
    explicit TKWarningBurst(TKObject* AOwner) : Owner(AOwner) {}
    TKWarningBurst(const TKWarningBurst&) = delete;
    TKWarningBurst& operator=(const TKWarningBurst&) = delete;
    ~TKWarningBurst() {
        if (More > 0) Owner->LogWarningFmt("... and %d more like it", More);
    }
    void Add(std::string_view Msg) {
        if (Said)
            ++More;
        else
            Owner->LogWarning(Msg);
        Said = true;
    }
    // Add with the text formatted only when it is said.
    template <typename... A>
    void AddFmt(std::string_view Fmt, const A&... Args) {
        if (Said)
            ++More;
        else
            Owner->LogWarningFmt(Fmt, Args...);
        Said = true;
    }

private:
    TKObject* Owner;
    bool Said = false;
    std::int64_t More = 0;
};

// ---------------------------------------------------------------------------
// Shared enumerations. Their member names are what patch files store where the
// format names them; the name tables below hold them in member order.

enum TKPinDirection : std::uint8_t { cmpdConfiguration, cmpdInput, cmpdOutput };
// How a node's window is shown: hidden, as a box in its patch, as a window, full screen.
enum TKComponentMode : std::uint8_t { cmHidden, cmInABox, cmInAWindow, cmFullScreen };
// How a link is drawn.
enum TKLinkStyle : std::uint8_t { lsPolyLine, lsBezier, lsVHV };
// Which of a node's three stored rectangles: its box in the patch view, its box control, its window.
enum TKBoundsType : std::uint8_t { btNode, btBox, btWindow };
enum TKHorizontalAlign : std::uint8_t { cmhaLeft, cmhaCenter, cmhaRight };
enum TKVerticalAlign : std::uint8_t { cmvaTop, cmvaCenter, cmvaBottom };
enum TKDepthAlign : std::uint8_t { cmdaFront, cmdaCenter, cmdaBack };
enum TKHemisphere : std::uint8_t { cmhForward, cmhRear, cmhUpper, cmhLower, cmhLeft, cmhRight };
enum TKCharEncoding : std::uint8_t { cmstANSI, cmstUTF8 };

inline constexpr const char* PinDirectionNames[] = {"cmpdConfiguration", "cmpdInput", "cmpdOutput"};
inline constexpr const char* ComponentModeNames[] = {"cmHidden", "cmInABox", "cmInAWindow", "cmFullScreen"};
inline constexpr const char* LinkStyleNames[] = {"lsPolyLine", "lsBezier", "lsVHV"};
inline constexpr const char* BoundsTypeNames[] = {"btNode", "btBox", "btWindow"};
inline constexpr const char* HorizontalAlignNames[] = {"cmhaLeft", "cmhaCenter", "cmhaRight"};
inline constexpr const char* VerticalAlignNames[] = {"cmvaTop", "cmvaCenter", "cmvaBottom"};
inline constexpr const char* DepthAlignNames[] = {"cmdaFront", "cmdaCenter", "cmdaBack"};
inline constexpr const char* HemisphereNames[] = {"cmhForward", "cmhRear", "cmhUpper",
                                                  "cmhLower",   "cmhLeft", "cmhRight"};
inline constexpr const char* CharEncodingNames[] = {"cmstANSI", "cmstUTF8"};

// Open arrays handed between routines.
using TKOpenValueArray = std::vector<double>;
using TKOpenIntegerArray = std::vector<std::int32_t>;
using TKOpenStringArray = std::vector<std::string>;

// A rectangle as stored for nodes: twips for node rectangles. No right or
// bottom edge is kept.
struct TKBounds {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TKBounds&) const = default;
};

// The record holding exactly these four values.
constexpr TKBounds MakeBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height) {
    return TKBounds{Left, Top, Width, Height};
}

// Shown for a spread without slices (hint texts, IO boxes): the single
// character 0xD8 of the ANSI code page (Windows-1252), as every text inside
// the program is held.
inline constexpr std::string_view EmptySliceText = "\xD8";
// Text of an enumeration value without entry.
inline constexpr std::string_view NilText = "(nil)";
inline constexpr std::string_view UndefinedText = "(undefined)";
// Default font of IO boxes and the inspector.
inline constexpr std::string_view DefaultFontName = "Lucida Sans Unicode";
inline constexpr std::int32_t DefaultFontSize = 7;

}  // namespace zarn
