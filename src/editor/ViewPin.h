// TKViewPin: the picture of one visible input or output pin of a node in a
// patch view: a small box (60 x 75 twips) at the edge of its node's box,
// coloured by the pin's state, with a black edge line while the pin is
// connected. It keeps the ends of drawn links above inputs and below outputs,
// draws selected links wider, and helps the patch view while the user draws
// a new link out of a pin (a link to the view's hidden "linkdummy" box, with
// bend points added on the way).
#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/Events.h"

namespace zarn {

class KFlowBox;
class KFlowCanvas;
class KFlowLink;
class TKNode;
class TKPin;

// What node and pin views read of the view that shows them.
class IKNodeViewHost {
public:
    virtual ~IKNodeViewHost() = default;
    // The patch is locked: nothing is edited, hidden-when-locked things hide.
    virtual bool IsLocked() const = 0;
};

enum TKPaintMode : std::uint8_t { pmNormal, pmHidden, pmDebug };

// Sizes of pin boxes and where link ends sit, in twips.
inline constexpr float KPinWidth = 60;
inline constexpr float KPinHeight = 75;
inline constexpr float KLinkEndAboveInput = 25;
inline constexpr float KLinkStartBelowOutput = 10;
inline constexpr float KLinkSnapThreshold = 300;

// Whether a box is a pin box ("pin." and the pin's name).
bool IsPinBox(const KFlowBox* Box);

class TKViewPin {
public:
    // Sets up the pin box (tag Index, key "pin." + the name), joins it to the
    // node's box by two links that are not drawn.
    TKViewPin(KFlowCanvas* AFlow, TKNode* ANode, std::int32_t Index, TKPin* APin, KFlowBox* NodeBox, KFlowBox* PinBox,
              IKNodeViewHost* AHost);
    // Marks the pin box for removal (the node view has the canvas drop it
    // with its links) and fires OnChange.
    ~TKViewPin();
    TKViewPin(const TKViewPin&) = delete;
    TKViewPin& operator=(const TKViewPin&) = delete;

    // The pin's name on its node.
    std::string GetName() const;
    float GetLeft() const;
    void SetLeft(float X);
    float GetTop() const;
    // The box's top; drawn links keep their ends at the pin.
    void SetTop(float Y);
    // The pin's visibility on its node (0 to 3).
    std::uint8_t GetVisibility() const;
    void RefreshPinIndex();
    void SetHighlighted(bool Value);
    // Area 1 for an output, 2 otherwise.
    void GetHit(std::int32_t& Area, TKViewPin*& PinView);
    bool IsOutput() const;
    bool IsInput() const;

    void Paint(TKPaintMode Mode);
    // Paint (normal) with any failure swallowed.
    void SafePaint();
    void UpdateLinkStyles(bool NoNodeSelected);

    // --- drawing a new link --------------------------------------------------------------
    void StartLinkDrag(KFlowBox* Target);
    void FollowDummy(bool Attach, TKViewPin* StartPin, KFlowBox* Dummy);
    // A bend point at (X, Y); ShiftOnly (Shift alone with the left button)
    // snaps it to a horizontal, vertical or diagonal segment.
    void AddLinkPoint(bool ShiftOnly, KFlowBox* Dummy, float X, float Y);

    IKNodeViewHost* GetPatchView() const { return Host; }

    KFlowCanvas* Flow;
    KFlowBox* PinFlowNode;
    KFlowLink* NodeLink = nullptr;
    KFlowLink* PinLink = nullptr;
    TKPin* Pin;
    std::int32_t NodeIndex = 0;
    std::uint8_t Highlighted = 0;
    std::int32_t PinIndex = 0;
    TKNode* Node;
    // Fired when the pin view goes.
    TKEvent OnChange;
    std::uint8_t LastDebugState = 0;
    IKNodeViewHost* Host;
};

// Where a bend point lands with Shift held, from the previous point (Px, Py).
void SnapLinkPoint(float Px, float Py, float& X, float& Y);

}  // namespace zarn
