// Mouse and cursor nodes. Mouse (System Window) reports the mouse over the
// program's renderer windows, Mouse (System Global) the mouse anywhere on the
// desktop, and Cursor hides, shows and moves the cursor and clicks for the
// user. Coordinates run -1..1 across the window or screen, Y up.
//
// Cursor undoes its own hides and shows when it goes, so a deleted node
// leaves the cursor as it found it, and places the cursor on the monitor it
// is on, from that monitor's own left and top.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// "MouseCycleMode": NoCycle, Cycle, IncrementCycle (default NoCycle).
extern TKEnumSubType* GEnumMouseCycleMode;

class TKSystemMouseNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mouse"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSystemMouseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void MouseMove(void* Sender, const TKVariant& Value);
    void MouseDown(void* Sender, const TKVariant& Value);
    void MouseUp(void* Sender, const TKVariant& Value);
    void MouseWheel(void* Sender, const TKVariant& Value);

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* WheelPin;
    TKValuePin* LeftButtonPin;
    TKValuePin* MiddleButtonPin;
    TKValuePin* RightButtonPin;

private:
    void Put(TKValuePin* Pin, double Value);
    void Button(void* Sender, double Value);
    bool FListening = false;
};

class TKGlobalMouseNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mouse"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKGlobalMouseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateMouse(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* EnabledPin;
    TKEnumPin* CycleModePin;
    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* LeftButtonPin;
    TKValuePin* MiddleButtonPin;
    TKValuePin* RightButtonPin;

private:
    bool FHooked = false;
};

class TKCursorNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cursor"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCursorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Takes back the hides and shows this node made.
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* ShowPin;
    TKValuePin* CursorXPin;
    TKValuePin* CursorYPin;
    TKDiffValuePin* SetPositionPin;
    TKDiffValuePin* LeftClickPin;
    TKDiffValuePin* MiddleClickPin;
    TKDiffValuePin* RightClickPin;

private:
    bool FFirstFrame = true;
    // Shows minus hides this node asked for.
    std::int32_t FShown = 0;
};

void InitMouseNodes();
void FinalizeMouseNodes();

}  // namespace zarn
