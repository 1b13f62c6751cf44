// Shell, sound, locale and drive nodes: start programs and open documents,
// ring the system sounds and play tones, read the user's country, open and
// close a drive tray. GUI thread; a blocked program wait, a tone and the tray
// hold the frame while the system works.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// "SystemSounds": StandardBeep, SystemAsterisk, SystemExclamation, SystemHand,
// SystemQuestion, OK (default StandardBeep).
extern TKEnumSubType* GEnumSystemSounds;
void InitShellNodeTypes();
void FinalizeShellNodeTypes();

// The text ShellExecute's "Result" shows for a shell result code (32 or below).
std::string ShellResultText(int Code);

// Seconds on a steady scale for the blocked-wait warning; nullptr goes back to
// the steady clock. For tests.
void SetShellWaitClock(std::function<double()> Now);

class TKShellExecuteNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ShellExecute"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKShellExecuteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKStringPin* FilePin;
    TKStringPin* ArgumentsPin;
    TKDiffValuePin* ShowPin;
    TKDiffValuePin* BlockPin;
    TKDiffValuePin* ExecutePin;
    TKStringPin* ResultPin;

private:
    std::string Execute(const std::string& File, const std::string& Arguments, bool Show, bool Block);
};

class TKMessageBeepNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MessageBeep"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMessageBeepNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* BeepPin;
    TKEnumPin* SoundPin;
};

class TKBeepNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Beep"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBeepNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* BeepPin;
    TKValuePin* FrequencyPin;
    TKValuePin* DurationPin;
};

class TKLocalInfoNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LocalInfo"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLocalInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Flags);

    TKStringPin* CountryPin;
};

class TKEjectCD : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Eject"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEjectCD(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* EjectPin;
    TKStringPin* LetterPin;
};

}  // namespace zarn
