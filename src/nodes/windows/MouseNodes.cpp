#include "nodes/windows/MouseNodes.h"

#include <cmath>

#include "core/input/GlobalInput.h"
#include "core/input/RenderWindowInput.h"
#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumMouseCycleMode = nullptr;

namespace {

enum : std::int32_t { KNoCycle = 0, KCycle = 1, KIncrementCycle = 2 };

}  // namespace

// ---------------------------------------------------------------------------
// Mouse (System Window)

void TKSystemMouseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "returns the mouse coordinates (with the window being (-1,-1)..(1,1)) while it is in one of "
                      "the render windows",
                      "Window");
}

TKSystemMouseNode::TKSystemMouseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const auto out = [&](const char* Name, TKValueSubType* Type) {
        return TKValuePin::New(this, Name, TKPinMethod(), cmpdOutput, Type, cmpsmSingle);
    };
    XPin = out("X", GValueReal);
    YPin = out("Y", GValueReal);
    WheelPin = out("Mouse Wheel", GValueInteger);
    LeftButtonPin = out("Left Button", GValueBoolean);
    MiddleButtonPin = out("Middle Button", GValueBoolean);
    RightButtonPin = out("Right Button", GValueBoolean);
    if (TKRenderWindowMouse* mouse = GGlobals ? GGlobals->RenderWindowMouse : nullptr) {
        mouse->OnMouseMove.Subscribe(ZK_METHOD(this, TKSystemMouseNode, MouseMove));
        mouse->OnMouseDown.Subscribe(ZK_METHOD(this, TKSystemMouseNode, MouseDown));
        mouse->OnMouseUp.Subscribe(ZK_METHOD(this, TKSystemMouseNode, MouseUp));
        mouse->OnMouseWheel.Subscribe(ZK_METHOD(this, TKSystemMouseNode, MouseWheel));
        FListening = true;
    }
}

void TKSystemMouseNode::Destroy() {
    TKRenderWindowMouse* mouse = GGlobals ? GGlobals->RenderWindowMouse : nullptr;
    if (FListening && mouse) {
        mouse->OnMouseMove.Unsubscribe(ZK_METHOD(this, TKSystemMouseNode, MouseMove));
        mouse->OnMouseDown.Unsubscribe(ZK_METHOD(this, TKSystemMouseNode, MouseDown));
        mouse->OnMouseUp.Unsubscribe(ZK_METHOD(this, TKSystemMouseNode, MouseUp));
        mouse->OnMouseWheel.Unsubscribe(ZK_METHOD(this, TKSystemMouseNode, MouseWheel));
    }
    FListening = false;
    TKNode::Destroy();
}

void TKSystemMouseNode::Put(TKValuePin* Pin, double Value) {
    Pin->SetValue(0, Value);
    Pin->RangeUpdated(0, 0, true);
}

void TKSystemMouseNode::MouseMove(void* Sender, const TKVariant&) {
    const auto* mouse = static_cast<TKRenderWindowMouse*>(Sender);
    Put(XPin, mouse->X);
    Put(YPin, mouse->Y);
}

void TKSystemMouseNode::Button(void* Sender, double Value) {
    MouseMove(Sender, TKVariant());
    switch (static_cast<TKRenderWindowMouse*>(Sender)->Button) {
        case 0: Put(LeftButtonPin, Value); break;
        case 1: Put(RightButtonPin, Value); break;
        case 2: Put(MiddleButtonPin, Value); break;
        default: break;
    }
}

void TKSystemMouseNode::MouseDown(void* Sender, const TKVariant&) { Button(Sender, 1); }

void TKSystemMouseNode::MouseUp(void* Sender, const TKVariant&) { Button(Sender, 0); }

void TKSystemMouseNode::MouseWheel(void* Sender, const TKVariant&) {
    Put(WheelPin, static_cast<TKRenderWindowMouse*>(Sender)->Wheel);
}

// ---------------------------------------------------------------------------
// Mouse (System Global)

void TKGlobalMouseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "returns the mouse coordinates (with the screen being (-1,-1)..(1,1)) on the whole screen.",
                      "Global");
}

TKGlobalMouseNode::TKGlobalMouseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    CycleModePin = TKEnumPin::New(this, "Cycle Mode", TKPinMethod(), cmpdInput, GEnumMouseCycleMode, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGlobalMouseNode, EvaluateMouse);
    const auto out = [&](const char* Name, TKValueSubType* Type) {
        return TKValuePin::New(this, Name, evaluate, cmpdOutput, Type, cmpsmSingle);
    };
    XPin = out("X", GValueSymmetricNormalized);
    YPin = out("Y", GValueSymmetricNormalized);
    LeftButtonPin = out("Left Button", GValueBoolean);
    MiddleButtonPin = out("Middle Button", GValueBoolean);
    RightButtonPin = out("Right Button", GValueBoolean);
    if (GGlobals && GGlobals->GlobalMouse) {
        GGlobals->GlobalMouse->StartHook();
        FHooked = true;
    }
    KeepOutputCountsOfEmptyNode(*this);
}

void TKGlobalMouseNode::Destroy() {
    if (FHooked && GGlobals && GGlobals->GlobalMouse) GGlobals->GlobalMouse->StopHook();
    FHooked = false;
    TKNode::Destroy();
}

void TKGlobalMouseNode::EvaluateMouse(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    TKGlobalMouse* mouse = GGlobals ? GGlobals->GlobalMouse : nullptr;
    if (mouse) {
        const std::int32_t mode = CycleModePin->SliceCount > 0 ? CycleModePin->GetValidOrd(0) : KNoCycle;
        mouse->SetCycleMode(mode == KCycle || mode == KIncrementCycle);
        if (EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0)) {
            XPin->SetValue(0, mode == KIncrementCycle ? mouse->CycleX : mouse->X);
            YPin->SetValue(0, mode == KIncrementCycle ? mouse->CycleY : mouse->Y);
            LeftButtonPin->SetValue(0, mouse->LeftButton);
            MiddleButtonPin->SetValue(0, mouse->MiddleButton);
            RightButtonPin->SetValue(0, mouse->RightButton);
        }
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Cursor

void TKCursorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Allows to switch off the mouse cursor and set its position. (Can completely take over "
                      "control of your mouse!)");
    Info.Warnings = "Can completely take over control of your mouse.!";
    Info.Access = cmaDesktop;
}

TKCursorNode::TKCursorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ShowPin = TKDiffValuePin::New(this, "Show", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    CursorXPin = TKValuePin::New(this, "Cursor X", TKPinMethod(), cmpdInput, GValueSymmetricNormalized, cmpsmSingle);
    CursorYPin = TKValuePin::New(this, "Cursor Y", TKPinMethod(), cmpdInput, GValueSymmetricNormalized, cmpsmSingle);
    const auto flag = [&](const char* Name) {
        return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    };
    SetPositionPin = flag("Set Cursor Position");
    LeftClickPin = flag("Do Left Click");
    MiddleClickPin = flag("Do Middle Click");
    RightClickPin = flag("Do Right Click");
    SetPrepareGraphHandler(ZK_METHOD(this, TKCursorNode, Frame));
}

void TKCursorNode::Destroy() {
    if (IKGlobalInputSource* source = GetGlobalInputSource()) {
        for (; FShown < 0; ++FShown) source->ShowCursor(true);
        for (; FShown > 0; --FShown) source->ShowCursor(false);
    }
    TKNode::Destroy();
}

void TKCursorNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    IKGlobalInputSource* source = GetGlobalInputSource();
    const auto first = [](TKValuePin* Pin) { return Pin->SliceCount > 0 ? Pin->GetValue(0) : 0.0; };
    if (source && ShowPin->SliceCount > 0 && ShowPin->IsSliceChanged(0)) {
        const bool show = ShowPin->GetBoolean(0);
        source->ShowCursor(show);
        FShown += show ? 1 : -1;
    }
    if (source && SetPositionPin->SliceCount > 0 && SetPositionPin->GetBoolean(0)) {
        std::int32_t x = 0, y = 0;
        if (!source->GetCursorPos(x, y)) x = y = 0;
        const TKVirtualDesktop monitor = source->MonitorAt(x, y);
        const double px = std::nearbyint((first(CursorXPin) + 1) / 2 * monitor.Width);
        const double py = std::nearbyint((first(CursorYPin) + 1) / 2 * monitor.Height);
        if (std::isfinite(px) && std::isfinite(py))
            source->SetCursorPos(monitor.Left + static_cast<std::int32_t>(std::clamp(px, -1e6, 1e6)),
                                 monitor.Top + static_cast<std::int32_t>(std::clamp(py, -1e6, 1e6)));
    }
    const std::pair<TKDiffValuePin*, std::uint8_t> clicks[] = {
        {LeftClickPin, 0}, {MiddleClickPin, 2}, {RightClickPin, 1}};
    for (const auto& [pin, button] : clicks)
        if (source && !FFirstFrame && pin->SliceCount > 0 && pin->IsSliceChanged(0))
            source->SendMouseButton(button, pin->GetBoolean(0));
    FFirstFrame = false;
}

void InitMouseNodes() {
    if (!GEnumMouseCycleMode) {
        GEnumMouseCycleMode = new TKEnumSubType("MouseCycleMode");
        GEnumMouseCycleMode->AddStrings({"NoCycle", "Cycle", "IncrementCycle"});
        GEnumMouseCycleMode->SetDefaultIndex(0);
        AllEnums()->RegisterEnum(GEnumMouseCycleMode, true);
    }
    GNodeFactory->Register<TKSystemMouseNode>();
    GNodeFactory->Register<TKGlobalMouseNode>();
    GNodeFactory->Register<TKCursorNode>();
}

void FinalizeMouseNodes() { FreeRegisteredEnum(GEnumMouseCycleMode); }

}  // namespace zarn
