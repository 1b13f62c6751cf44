// ScreenShot (EX9.Texture): a part of the desktop, or a window given by its handle,
// copied into a texture, with the mouse cursor drawn in when asked. One texture per
// slice; a slice is shot again in every frame its "Shoot" is on, at the next update of
// a consumer on each device.
//
// Pictures come through the window source (utils/WinUtils.h); where it can take none (no
// X11 display) the node says so once and draws nothing.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/texture/DisplayFormatTexture.h"
#include "nodes/gdi/GDILayers.h"
#include "utils/WinUtils.h"

namespace zarn {

enum TKScreenShotModes : std::int32_t {
    ssmWindowAreaOfHandle,
    ssmClientAreaOfHandle,
    ssmRectangle,
    ssmWindowOfHandle,
    ssmClientOfHandle
};

// "ScreenShotMode" (default "Rectangle").
extern TKEnumSubType* GEnumScreenShotMode;
void InitScreenShot();
void FinalizeScreenShot();

class TKex9ScreenshotTexture : public TKex9DisplayFormatTexture {
public:
    TKex9ScreenshotTexture() : TKex9DisplayFormatTexture("ScreenShot") {}
};

// Rounds to the nearest integer, ties to even; NaN gives 0, and the result stays
// within +-2^30.
std::int32_t RoundScreenCoordinate(double Value);

// Picture's pixels of Cursor blended (premultiplied "over") into Into, the cursor's hot
// spot at the pointer's position less (Left, Top).
void DrawCursorInto(TKScreenPicture& Into, const TKCursorPicture& Cursor, std::int32_t Left, std::int32_t Top);

class TKex9ScreenshotNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ScreenShot"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKex9ScreenshotNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // The rectangle the slice shoots, in screen pixels; false when its window is gone
    // or the mode is unknown.
    bool GetShotRect(std::int32_t Slice, TKWindowRect& Rect);
    void FillShotSettings(std::int32_t Slice, TKex9Texture* Texture);
    // The slice's picture (with the cursor when asked) into the device texture.
    void Shoot(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice);

    TKEnumPin* MipMapCountPin;
    TKDiffValuePin* ShootPin;
    std::unique_ptr<TKGDIBoxPinGroup> Box;
    TKDiffValuePin* HandlePin;
    TKDiffValuePin* ShowCursorPin;
    TKEnumPin* ModePin;
    TKDiffValuePin* RepairPin;
    TKex9TexturePin* TextureOut;

private:
    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool FToldUnavailable = false;
    TKScreenPicture FPicture;  // kept between shots: no allocation per frame
    TKCursorPicture FCursor;
};

}  // namespace zarn
