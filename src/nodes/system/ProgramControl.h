// Program control nodes: patches configure and drive the program itself
// through them. The log file, an about box made of pins, the main loop's
// frame rates, time mode and loading-thread priority, the process priority,
// quitting, bangs on the program's life events (patch opened, application
// activated, quit requested, resume from standby) with the Finally handshake
// a quit waits for, and the command-line arguments.
//
// LogFile, MainLoop and Boost are singletons: one instance serves every patch
// that places them. All run on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/Log.h"
#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// "Log Severity" (None, Debug, Message, Warning, Error; default Message) and
// "TimeMode" (Raw, Filtered, Increment; default Raw), registered locked in
// "All Enums" by the system nodes' unit.
extern TKEnumSubType* GEnumLogSeverity;
extern TKEnumSubType* GEnumTimeMode;

// The program's web address and notice of rights (the About node's).
extern const char* const GProgramWebsite;
extern const char* const GProgramCopyright;

// LogFile: a file sink on GLog whose file name and threshold follow the pins.
class TKLogNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LogFile"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKLogNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);

    TKStringPin* FileNamePin;
    TKEnumPin* ThresholdPin;
    // Its file name starts empty: nothing is written before the first frame.
    TKFileLogSink* Sink;
};

// About: authors, co-authors, credits, version, build date, web site and
// notice of rights, filled once at creation.
class TKAboutNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "About"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAboutNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* AuthorsPin;
    TKStringPin* CoauthorsPin;
    TKStringPin* CreditsPin;
    TKStringPin* VersionPin;
    TKValuePin* CompileDatePin;
    TKStringPin* WebsitePin;
    TKStringPin* CopyrightPin;
};

// MainLoop: the foreground and background frame rates, the clock's time mode
// and the resource thread's priority; outputs the frame count.
class TKMainLoopNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MainLoop"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKMainLoopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Periods back to 1/120 s and 1/30 s, the loop at 1/120 s; the time mode
    // and the thread priority stay.
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateFrame(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* ForegroundPin;
    TKDiffValuePin* BackgroundPin;
    TKEnumPin* TimeModePin;
    TKDiffValuePin* ThreadPriorityPin;
    TKValuePin* CurrentFramePin;
};

// Boost: the process priority (-1 idle, 1 high, anything else normal).
class TKPriorityBoostNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Boost"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKPriorityBoostNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Applies level 0.
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    // Only a level other than the last applied one reaches the system.
    void ApplyLevel(std::int32_t Level);

    TKValuePin* EnabledPin;
    std::int32_t LastLevel = 0;
};

// DoQuit: the main menu's Quit, once in the node's life.
class TKQuitNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DoQuit"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* QuitPin;
    std::uint8_t Armed = 1;
};

// Base of OnOpen, OnActivate and OnQuit: "Bang" is 1 for the one evaluation
// after Pending was set, then 0. The per-frame handler evaluates it.
class TKBangNode : public TKNode {
public:
    TKBangNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateBang(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The event subscriber: the next evaluation bangs.
    void Arm(void*, const TKVariant&) { Pending = 1; }

    TKValuePin* BangPin;
    std::uint8_t Pending = 0;
};

// OnOpen: bangs in the first frame after it was created (the patch was loaded
// or the node placed).
class TKOnOpenNode : public TKBangNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OnOpen"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOnOpenNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

// OnActivate: bangs in the frame after GApplication's OnActivate.
class TKOnActivateNode : public TKBangNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OnActivate"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOnActivateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
};

// OnQuit: bangs in the frame after GApplication's OnQuit; a patch answers by
// banging its Finally nodes in that frame.
class TKOnQuitNode : public TKBangNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OnQuit"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOnQuitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
};

// OnResume: "Bang" is 1 for exactly one frame per resume notification.
class TKOnResumeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OnResume"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOnResumeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void Resumed(void*, const TKVariant&) { Pending = 1; }

    TKDiffValuePin* BangPin;
    std::uint8_t Pending = 0;
};

// Finally: holds a quit until it is banged. Adds one to the pending count
// when created, takes it back when it fires or, unfired, is deleted.
class TKFinallyNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Finally"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFinallyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* FinallyPin;
    std::uint8_t Armed = 1;
};

// Args: the program file and the arguments that follow the switches named in
// "/ seperated Parameters", one output per switch, one slice per argument.
class TKCommandLineNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Args"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCommandLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // The change method of "/ seperated Parameters".
    void ParametersChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // GGlobals' OnCommandLineChanged subscriber.
    void CommandLineChanged(void* Sender, const TKVariant& Value);
    // When "Accept new arguments" is true: parameter pin i gets the arguments
    // that follow each occurrence of switch i.
    void ReadArguments();
    // Parameter names from the pin text: each "/" starts one ("/a/b": "/a", "/b").
    static std::vector<std::string> ParseParameterNames(const std::string& Text);

    TKDiffValuePin* AcceptPin;
    TKStringPin* ParametersPin;
    TKStringPin* ExeNamePin;
    // The hidden template the parameter pins are cloned from.
    TKStringPin* ArgumentsPin;
    // One per parameter name, in order.
    std::vector<TKStringPin*> ParameterPins;
    std::vector<std::string> ParameterNames;

private:
    void SetParameterPinCount(std::int32_t Count);
};

}  // namespace zarn
