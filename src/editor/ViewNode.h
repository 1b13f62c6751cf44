// TKViewNode: the picture of one node in one patch view: a box on the view's
// canvas with the node's caption, a background picture whose colours tell
// the node's state, and a pin box (TKViewPin) for every visible pin along
// the box's top (inputs) and bottom (outputs) edges. It follows the node: it
// applies the node's NODE actions (position, size, names, component mode,
// debug flag), keeps its pin boxes in step with the node's pins, answers the
// view's hit tests for pins and resize grips, and in debug mode shows each
// node's evaluation time and log state.
#pragma once

#include <QRgb>
#include <cstdint>
#include <string>

#include "core/runtime/Events.h"
#include "core/runtime/Object.h"
#include "editor/ViewLists.h"
#include "editor/ViewPin.h"

namespace zarn {

class TKNodeAction;

// Sizes, in twips.
inline constexpr float KNodeHeight = 270;
inline constexpr float KResizeGrip = 60;

// Areas the hit test reports.
inline constexpr std::int32_t KAreaNone = 0;
inline constexpr std::int32_t KAreaOutput = 1;
inline constexpr std::int32_t KAreaInput = 2;
inline constexpr std::int32_t KAreaResize = 4;

// The width in pixels of a caption as boxes draw it, plus 10.
std::int32_t CaptionTextWidth(const std::string& Text);

class TKViewNode {
public:
    // The view first adds an empty box to the canvas and passes it in.
    TKViewNode(KFlowCanvas* AFlow, std::int32_t AIndex, TKNode* ANode, KFlowBox* AFlowNode, IKNodeViewHost* AHost);
    // Debug mode off, pin views freed, the box leaves the canvas, OnChange.
    ~TKViewNode();
    TKViewNode(const TKViewNode&) = delete;
    TKViewNode& operator=(const TKViewNode&) = delete;

    // Applies the node's NODE action after the document applied it.
    void PerformAction(TKNodeAction* Action);
    void SetIndex(std::int32_t AIndex);
    bool IsSelected() const;
    void SetSelected(bool Value);
    // Moves the box by (Dx, Dy) twips.
    void MoveBy(float Dx, float Dy);
    // X, Y: canvas pixels. Area: 1 output pin, 2 input pin, 4 resize grip.
    bool HitTest(std::int32_t& Area, TKViewPin*& PinView, std::int32_t X, std::int32_t Y);
    void UpdateCursor(std::int32_t Area, std::int32_t X, std::int32_t Y);
    TKViewPin* FindInputPin(const std::string& Name) const;
    TKViewPin* FindOutputPin(const std::string& Name) const;
    std::int32_t IndexOfPinName(const std::string& Name) const;
    void UpdateLinkStyles(bool NoNodeSelected);
    void SetDebugMode(bool On);
    IKNodeViewHost* GetPatchView() const { return Host; }

    void PaintBox(TKPaintMode Mode);
    void LayoutPins();
    void ApplyBounds();
    void ChooseColours();
    // The minimum size in pixels.
    std::int32_t MinWidth() const;
    std::int32_t MinHeight() const;
    bool IsIOBox() const;
    bool IsBigNode() const;
    void UpdateIOTransparency();
    // The caption text rebuilt from Caption and DescriptiveName.
    void UpdateCaptionText();

    // The per-frame debug display (the main loop's debug phase).
    void DebugFrame(void* Sender, const TKVariant& Value);

    std::string Caption;
    std::int32_t Index = 0;
    std::uint8_t HiddenWhenLocked = 0;
    QRgb BandColor = 0;
    QRgb FillColor = 0;
    KFlowCanvas* Flow;
    TKBounds NodeBounds;
    TKComponentMode ComponentMode = cmHidden;
    std::string DescriptiveName;
    TKEvent OnChange;
    std::string NodeName;
    std::uint8_t LastSeverity = 0;
    std::int32_t DebugCounter = 0;
    std::uint8_t DebugMode = 0;
    KFlowBox* FlowNode;
    TKNode* Node;
    TKViewPinList Pins{true};
    std::uint8_t ResizeX = 0;
    std::uint8_t ResizeY = 0;
    std::int32_t ResizeOffsetX = 0;
    std::int32_t ResizeOffsetY = 0;
    IKNodeViewHost* Host;

private:
    void AddPinView(TKPin* Pin);
    void RemovePinView(TKPin* Pin);
    void ReindexPins();
    void PinAdded(void* Sender, const TKVariant& Value);
    void PinRemoved(void* Sender, const TKVariant& Value);
    void PinsChanged(void* Sender, const TKVariant& Value);
    void SetBoxText(const std::string& Text);
};

}  // namespace zarn
