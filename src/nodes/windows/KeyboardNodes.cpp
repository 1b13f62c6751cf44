#include "nodes/windows/KeyboardNodes.h"

#include "core/input/GlobalInput.h"
#include "core/input/RenderWindowInput.h"
#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Errors.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Keyboard (System Window)

void TKSystemKeyboardNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Catches keys pressed in any active render window and outputs them as string.",
                      "Window");
}

TKSystemKeyboardNode::TKSystemKeyboardNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAbstractKeyboard(Class, ParentPatch, NodeId) {
    OutputPin = TKStringPin::New(this, "Keyboard Output", ZK_PIN_METHOD(this, TKSystemKeyboardNode, EvaluateKeys),
                                 cmpdOutput, StringTypeLib()->Stream, cmpsmSingle);
    SetEnabled(true);
}

void TKSystemKeyboardNode::Destroy() {
    SetEnabled(false);
    TKAbstractKeyboard::Destroy();
}

void TKSystemKeyboardNode::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    TKRenderWindowKeyBoard* keyboard = GGlobals ? GGlobals->RenderWindowKeyboard : nullptr;
    if (Value) {
        ZK_ASSERT(keyboard, "GMainForm must be assigned before enabling the system keyboard node ");
        keyboard->OnKeyDown.Subscribe(ZK_METHOD(this, TKSystemKeyboardNode, KeyDown));
        keyboard->OnKeyUp.Subscribe(ZK_METHOD(this, TKSystemKeyboardNode, KeyUp));
    } else {
        if (keyboard) {
            keyboard->OnKeyDown.Unsubscribe(ZK_METHOD(this, TKSystemKeyboardNode, KeyDown));
            keyboard->OnKeyUp.Unsubscribe(ZK_METHOD(this, TKSystemKeyboardNode, KeyUp));
        }
        Pressed.Clear();
    }
    FEnabled = Value;
}

void TKSystemKeyboardNode::KeyDown(void* Sender, const TKVariant&) {
    Pressed.AddKey(static_cast<TKRenderWindowKeyBoard*>(Sender)->Key);
}

void TKSystemKeyboardNode::KeyUp(void* Sender, const TKVariant&) {
    Pressed.RemoveKey(static_cast<TKRenderWindowKeyBoard*>(Sender)->Key);
}

void TKSystemKeyboardNode::EvaluateKeys(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    OutputPin->SetString(0, Pressed.GetKeys());
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Keyboard (System Global)

void TKGlobalKeyboardNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Keyboard catches pressed keys and outputs the key as string, plus the corresponding ASCII "
                      "Code in decimal form.",
                      "Global");
    Info.Access = cmaDesktop;
}

TKGlobalKeyboardNode::TKGlobalKeyboardNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    InputPin = TKStringPin::New(this, "Keyboard Input", TKPinMethod(), cmpdInput, StringTypeLib()->Stream, cmpsmNode);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGlobalKeyboardNode, EvaluateKeys);
    OutputPin = TKStringPin::New(this, "Keyboard Output", evaluate, cmpdOutput, StringTypeLib()->Stream, cmpsmSingle);
    KeyCodePin = TKValuePin::New(this, "KeyCode", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    if (GGlobals && GGlobals->GlobalKeyboard) {
        GGlobals->GlobalKeyboard->StartHook();
        FHooked = true;
    }
    SetPrepareGraphHandler(ZK_METHOD(this, TKGlobalKeyboardNode, Frame));
}

void TKGlobalKeyboardNode::Destroy() {
    ReleaseHeld();
    if (FHooked && GGlobals && GGlobals->GlobalKeyboard) GGlobals->GlobalKeyboard->StopHook();
    FHooked = false;
    TKNode::Destroy();
}

void TKGlobalKeyboardNode::EvaluateKeys(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EnabledPin->Update(true);
    TKGlobalKeyboard* keyboard = GGlobals ? GGlobals->GlobalKeyboard : nullptr;
    if (keyboard && EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0)) {
        KeyCodePin->SetValue(0, keyboard->LastKey);
        OutputPin->SetString(0, keyboard->GetPressedKeys());
    }
    OutputsRangeUpdated(From, To);
}

bool TKGlobalKeyboardNode::KeyCode(const std::string& Name, std::uint16_t& Code) {
    try {
        Code = NameToVirtualKey(Name);
        return true;
    } catch (const EKConvertError&) {
        if (FReported.insert(Name).second && GLog)
            GLog->Add("Keyboard (System Global): no key is named " + Name + ", skipped", cmlWarning);
        return false;
    }
}

void TKGlobalKeyboardNode::Send(const std::string& Name, bool Down) {
    std::uint16_t code = 0;
    if (!KeyCode(Name, code)) return;
    if (IKGlobalInputSource* source = GetGlobalInputSource()) source->SendKey(code, Down);
}

void TKGlobalKeyboardNode::ReleaseHeld() {
    for (std::int32_t i = 0; i < Held.Count(); ++i) Send(Held.Get(i), false);
    Held.Clear();
}

void TKGlobalKeyboardNode::Frame(void*, const TKVariant&) {
    EnabledPin->Update(true);
    InputPin->Update(true);
    if (EnabledPin->SliceCount == 0 || InputPin->SliceCount == 0) return;
    if (!EnabledPin->GetBoolean(0)) {
        // Disabled: nothing stays down; enabled again, it presses what the input names then.
        ReleaseHeld();
        return;
    }
    TKKeyboardStringSet wanted;
    wanted.ParseKeys(InputPin->GetString(0));
    TKKeyboardStringSet next;
    for (std::int32_t i = 0; i < Held.Count(); ++i) {
        const std::string& name = Held.Get(i);
        if (wanted.ContainsKey(name))
            next.ParseKeys(next.GetKeys() + name);  // stays down
        else
            Send(name, false);
    }
    for (std::int32_t i = 0; i < wanted.Count(); ++i) {
        const std::string& name = wanted.Get(i);
        if (next.ContainsKey(name)) continue;  // held already, or named twice
        std::uint16_t code = 0;
        if (!KeyCode(name, code)) continue;
        if (IKGlobalInputSource* source = GetGlobalInputSource()) source->SendKey(code, true);
        next.ParseKeys(next.GetKeys() + name);
    }
    Held = next;
}

// ---------------------------------------------------------------------------
// KeyMatch

void TKKeyMatchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Detects pressed keys when connected with a Keyboard Node. Use the inspector to specify the "
                      "keys to check");
}

TKKeyMatchNode::TKKeyMatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmSingle);
    KeyMatchPin = TKStringPin::New(this, "Key Match", ZK_PIN_METHOD(this, TKKeyMatchNode, KeysChanged),
                                   cmpdConfiguration, StringTypeLib()->DefaultText, cmpsmSingle);
    TKValuePin* templ = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKKeyMatchNode, EvaluateMatch),
                                        cmpdOutput, GValueInteger, cmpsmSingle);
    Keys.ParseKeys(KeyMatchPin->GetString(0));
    Outputs = new TKDynamicPinGroup(0, templ, TKPinNamer::Of<&TKKeyMatchNode::NamePin>(this), false);
    Outputs->SetPinCount(Keys.Count());
}

void TKKeyMatchNode::Destroy() {
    delete Outputs;
    Outputs = nullptr;
    TKNode::Destroy();
}

void TKKeyMatchNode::NamePin(TKDynamicPinGroup*, TKPin* Pin, const std::string&, std::int32_t Index) {
    Pin->SetEntryName(0, Index < Keys.Count() ? Keys.Get(Index) + " Output"
                                              : "Errorneus Name " + std::to_string(Index));
}

void TKKeyMatchNode::KeysChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    Keys.ParseKeys(KeyMatchPin->SliceCount > 0 ? KeyMatchPin->GetString(0) : std::string());
    Outputs->SetPinCount(Keys.Count());
    // Pins that stay are named after their new key too: links and saved
    // patches find an output by its key's name.
    for (std::int32_t i = 0; i < Outputs->GetPinCount(); ++i) NamePin(Outputs, Outputs->GetPin(i), "", i);
}

void TKKeyMatchNode::EvaluateMatch(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->CallUpdate(From, To, true);
    if (InputPin->SliceCount > 0 && InputPin->IsSliceChanged(0)) {
        TKKeyboardStringSet pressed;
        pressed.ParseKeys(InputPin->GetString(0));
        const std::int32_t n = std::min(Outputs->GetPinCount(), Keys.Count());
        for (std::int32_t i = 0; i < n; ++i)
            static_cast<TKValuePin*>(Outputs->GetPin(i))->SetValue(0, pressed.ContainsKey(Keys.Get(i)) ? 1 : 0);
    }
    Outputs->PinsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// RadioKeyMatch

void TKRadioKeyMatchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Similiar to KeyMatch, but does not create a output pin for each key to check, but outputs "
                      "the index of the pressed key on its output pin.");
}

TKRadioKeyMatchNode::TKRadioKeyMatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmNode);
    KeyMatchPin =
        TKStringPin::New(this, "Key Match", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmNode);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKRadioKeyMatchNode, EvaluateOutput),
                                cmpdOutput, GValueInteger, cmpsmNode);
}

void TKRadioKeyMatchNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->CallUpdate(From, To, true);
    KeyMatchPin->CallUpdate(From, To, true);
    if (To >= static_cast<std::int32_t>(FKeys.size())) {
        // New slices read their keys.
        const auto first = static_cast<std::int32_t>(FKeys.size());
        FKeys.resize(static_cast<std::size_t>(To + 1));
        for (std::int32_t c = first; c <= To; ++c) FKeys[static_cast<std::size_t>(c)].ParseKeys(KeyMatchPin->GetString(c));
    }
    for (std::int32_t c = From; c <= To; ++c) {
        TKKeyboardStringSet& keys = FKeys[static_cast<std::size_t>(c)];
        if (KeyMatchPin->IsSliceChanged(c)) keys.ParseKeys(KeyMatchPin->GetString(c));
        const std::string& input = InputPin->GetString(c);
        for (std::int32_t i = keys.Count() - 1; i >= 0; --i)
            if (keys.Get(i) == input) {
                OutputPin->SetValue(c, i);
                break;
            }
    }
    OutputPin->RangeUpdated(From, To, true);
}

void InitKeyboardNodes() {
    GNodeFactory->Register<TKSystemKeyboardNode>();
    GNodeFactory->Register<TKGlobalKeyboardNode>();
    GNodeFactory->Register<TKKeyMatchNode>();
    GNodeFactory->Register<TKRadioKeyMatchNode>();
}

}  // namespace zarn
