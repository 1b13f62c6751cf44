// Keyboard nodes. Keyboard (System Window) reports the keys held in the
// program's renderer windows; Keyboard (System Global) the keys held anywhere
// on the desktop, and it presses and releases keys for the desktop; KeyMatch
// and RadioKeyMatch turn key texts into switches. A key text is the
// concatenation of key names: "<SHIFT>A".
//
// The global keyboard releases every key it pressed when it is disabled and
// when it goes, so no key is left down on the desktop. It never logs what it
// reads.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/input/KeyboardUtils.h"
#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// The set of keys held, fed by a keyboard's events while enabled.
class TKAbstractKeyboard : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    TKAbstractKeyboard(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {}
    virtual void SetEnabled(bool Value) = 0;
    virtual void EvaluateKeys(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKKeyboardStringSet Pressed;
};

class TKSystemKeyboardNode : public TKAbstractKeyboard {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Keyboard"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // Listens to the renderer windows' keyboard (which must exist) until destroyed.
    TKSystemKeyboardNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void SetEnabled(bool Value) override;
    void EvaluateKeys(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void KeyDown(void* Sender, const TKVariant& Value);
    void KeyUp(void* Sender, const TKVariant& Value);

    TKStringPin* OutputPin;

private:
    bool FEnabled = false;
};

class TKGlobalKeyboardNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Keyboard"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKGlobalKeyboardNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Releases the keys it holds, then stops the desktop hook.
    void Destroy() override;
    std::int32_t CalcSliceCount() override { return 1; }
    void EvaluateKeys(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Presses what "Keyboard Input" names and releases what it no longer names.
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* EnabledPin;
    TKStringPin* InputPin;
    TKStringPin* OutputPin;
    TKValuePin* KeyCodePin;
    // The keys this node holds down on the desktop, each once.
    TKKeyboardStringSet Held;

private:
    // The code of a key name; false (logged once per name) when it has none.
    bool KeyCode(const std::string& Name, std::uint16_t& Code);
    void Send(const std::string& Name, bool Down);
    void ReleaseHeld();

    bool FHooked = false;
    std::set<std::string> FReported;
};

class TKKeyMatchNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "KeyMatch"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKKeyMatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void KeysChanged(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateMatch(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void NamePin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);

    TKStringPin* InputPin;
    TKStringPin* KeyMatchPin;
    TKDynamicPinGroup* Outputs = nullptr;
    TKKeyboardStringSet Keys;
};

class TKRadioKeyMatchNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RadioKeyMatch"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRadioKeyMatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* KeyMatchPin;
    TKValuePin* OutputPin;

private:
    // The keys of each slice.
    std::vector<TKKeyboardStringSet> FKeys;
};

void InitKeyboardNodes();

}  // namespace zarn
