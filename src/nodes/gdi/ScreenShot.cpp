#include "nodes/gdi/ScreenShot.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

TKEnumSubType* GEnumScreenShotMode = nullptr;

namespace {

constexpr std::int32_t kRepairOrder = 100100;

TKex9ScreenshotNode* NodeOf(void* Data) { return static_cast<TKex9ScreenshotNode*>(Data); }

// The slice's window handle; NaN and values outside 0 .. 2^32 - 1 name no window.
TKWindowHandle HandleOf(const TKBasicValuePin* Pin, std::int32_t Slice) {
    const double v = Pin->GetValue(Slice);
    return v >= 0 && v <= 4294967295.0 ? static_cast<TKWindowHandle>(v) : 0;
}

}  // namespace

void InitScreenShot() {
    if (!GEnumScreenShotMode)
        GEnumScreenShotMode = PublishNamedEnum("ScreenShotMode",
                                               {"WindowAreaOfHandle", "ClientAreaOfHandle", "Rectangle",
                                                "WindowOfHandle", "ClientOfHandle"},
                                               ssmRectangle);
}

void FinalizeScreenShot() { FreeUnitEnum(GEnumScreenShotMode); }

std::int32_t RoundScreenCoordinate(double Value) {
    if (std::isnan(Value)) return 0;
    return static_cast<std::int32_t>(std::nearbyint(std::clamp(Value, -1073741824.0, 1073741824.0)));
}

void DrawCursorInto(TKScreenPicture& Into, const TKCursorPicture& Cursor, std::int32_t Left, std::int32_t Top) {
    const std::int64_t originX = std::int64_t(Cursor.X) - Cursor.HotX - Left;
    const std::int64_t originY = std::int64_t(Cursor.Y) - Cursor.HotY - Top;
    const TKScreenPicture& c = Cursor.Picture;
    for (std::int32_t y = 0; y < c.Height; ++y) {
        const std::int64_t ty = originY + y;
        if (ty < 0 || ty >= Into.Height) continue;
        for (std::int32_t x = 0; x < c.Width; ++x) {
            const std::int64_t tx = originX + x;
            if (tx < 0 || tx >= Into.Width) continue;
            const std::uint32_t src = c.Pixels[std::size_t(y) * c.Width + x];
            const std::uint32_t alpha = src >> 24;
            if (alpha == 0) continue;
            std::uint32_t& dst = Into.Pixels[std::size_t(ty) * Into.Width + tx];
            std::uint32_t out = 0xFF000000u;
            for (int k = 0; k < 24; k += 8) {
                const std::uint32_t s = (src >> k) & 0xFF, d = (dst >> k) & 0xFF;
                out |= std::min<std::uint32_t>(255, s + (d * (255 - alpha) + 127) / 255) << k;
            }
            dst = out;
        }
    }
}

void TKex9ScreenshotNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Generic ScreenShooter");
    Info.Bugs = "Modes WindowOfHandle and ClientOfHandle not implemented properly yet.";
}

TKex9ScreenshotNode::TKex9ScreenshotNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    MipMapCountPin = TKEnumPin::New(this, "Mip Map Count", TKPinMethod(), cmpdInput, GEnumMipMapLevels, cmpsmNode);
    MipMapCountPin->SetEntryVisibility(0, 1);
    ShootPin = TKDiffValuePin::New(this, "Shoot", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    Box = std::make_unique<TKGDIBoxPinGroup>(this);
    HandlePin = TKDiffValuePin::New(this, "Handle", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    ShowCursorPin = TKDiffValuePin::New(this, "Show Cursor", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumScreenShotMode, cmpsmNode);
    RepairPin = TKDiffValuePin::New(this, "Repair", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode, kRepairOrder);
    RepairPin->SetEntryVisibility(0, 1);
    TextureOut = TKex9TexturePin::New(
        this, "Texture Out", ZK_PIN_METHOD(this, TKex9ScreenshotNode, EvaluateTextureOut), cmpdOutput,
        GTextureOutSubType, [] { return std::make_unique<TKex9ScreenshotTexture>(); },
        [](void* Data, TKex9Texture*, TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
            NodeOf(Data)->Shoot(DeviceTexture, Slice);
        },
        this);
}

void TKex9ScreenshotNode::Destroy() {
    Box.reset();
    TKNode::Destroy();
}

bool TKex9ScreenshotNode::GetShotRect(std::int32_t Slice, TKWindowRect& Rect) {
    IKWindowSource& source = GetWindowSource();
    const auto handle = HandleOf(HandlePin, Slice);
    switch (ModePin->GetOrd(Slice)) {
        case ssmClientAreaOfHandle:
        case ssmClientOfHandle:
            // The window system knows the client area of every kind of window.
            return source.GetClientRect(handle, Rect);
        case ssmWindowAreaOfHandle:
        case ssmWindowOfHandle:
            return source.GetFrameRect(handle, Rect);
        case ssmRectangle: {
            const TKWindowRect screen = source.PrimaryScreen();
            const double w = screen.Width, h = screen.Height;
            Rect.Width = RoundScreenCoordinate(w * std::min(std::fabs(Box->WidthPin->GetValue(Slice)), 1.0));
            Rect.Height = RoundScreenCoordinate(h * std::min(std::fabs(Box->HeightPin->GetValue(Slice)), 1.0));
            Rect.Left = screen.Left + RoundScreenCoordinate((Box->XPin->GetValue(Slice) + 0.5) * w - Rect.Width / 2.0);
            Rect.Top = screen.Top + RoundScreenCoordinate((Box->YPin->GetValue(Slice) + 0.5) * h - Rect.Height / 2.0);
            return true;
        }
        default:
            return false;
    }
}

void TKex9ScreenshotNode::FillShotSettings(std::int32_t Slice, TKex9Texture* Texture) {
    auto* settings = dynamic_cast<TKex9TextureSettings*>(Texture->NewSettings.get());
    if (!settings) return;
    TKWindowRect rect;
    const bool found = GetShotRect(Slice, rect);
    settings->Width = found ? std::max(rect.Width, 0) : 0;
    settings->Height = found ? std::max(rect.Height, 0) : 0;
    settings->ResourceType = 3;
    settings->Format = ex9::D3DFMT_R8G8B8;  // the device takes the display's format
    settings->Repair = RepairPin->GetValue(Slice) >= 0.5;
    settings->MipLevels = std::max(MipMapCountPin->GetValidOrd(Slice), 0);
    settings->Usage = settings->MipLevels == 0 ? ex9::D3DUSAGE_AUTOGENMIPMAP : 0;
}

void TKex9ScreenshotNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    MipMapCountPin->CallUpdate(From, To, true);
    Box->Evaluate();
    for (TKPin* pin : {static_cast<TKPin*>(HandlePin), static_cast<TKPin*>(ModePin), static_cast<TKPin*>(ShootPin),
                       static_cast<TKPin*>(ShowCursorPin), static_cast<TKPin*>(RepairPin)})
        pin->CallUpdate(From, To, true);
    for (std::int32_t s = From; s <= To; ++s) {
        if (ShootPin->GetValue(s) < 0.5) continue;
        auto* texture = static_cast<TKex9DynamicTexture*>(TextureOut->List.GetTexture(s));
        FillShotSettings(s, texture);
        texture->CommitSettings();
        texture->Invalidate();
        TextureOut->MarkSliceChanged(s);
    }
    TextureOut->CallRangeUpdated(From, To, false);
}

void TKex9ScreenshotNode::Shoot(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
    IKWindowSource& source = GetWindowSource();
    if (!source.CanCapture()) {
        if (!FToldUnavailable)
            Log("screen capture is not available: there is no X11 display to take pictures of", {}, cmlWarning);
        FToldUnavailable = true;
        return;
    }
    TKWindowRect rect;
    if (!DeviceTexture || !DeviceTexture->Texture || !GetShotRect(Slice, rect)) return;
    const auto handle = HandleOf(HandlePin, Slice);
    bool taken = false;
    switch (ModePin->GetOrd(Slice)) {
        case ssmRectangle: taken = source.CaptureScreen(rect, FPicture); break;
        case ssmWindowAreaOfHandle: taken = source.CaptureWindow(handle, TKCaptureKind::WindowArea, FPicture); break;
        case ssmClientAreaOfHandle: taken = source.CaptureWindow(handle, TKCaptureKind::ClientArea, FPicture); break;
        case ssmWindowOfHandle: taken = source.CaptureWindow(handle, TKCaptureKind::PrintWindow, FPicture); break;
        case ssmClientOfHandle: taken = source.CaptureWindow(handle, TKCaptureKind::PrintClient, FPicture); break;
        default: break;
    }
    if (!taken || FPicture.Width <= 0 || FPicture.Height <= 0) return;
    if (ShowCursorPin->GetValue(Slice) >= 0.5 && source.GetCursorPicture(FCursor))
        DrawCursorInto(FPicture, FCursor, rect.Left, rect.Top);
    TKex9Picture picture;
    picture.Width = FPicture.Width;
    picture.Height = FPicture.Height;
    picture.Pitch = FPicture.Width * 4;
    picture.Format = ex9::D3DFMT_X8R8G8B8;
    picture.Bits = reinterpret_cast<const std::uint8_t*>(FPicture.Pixels.data());
    DeviceTexture->CopyFromBitmap(picture, nullptr, nullptr);
    FillLowerMipLevels(DeviceTexture);
}

}  // namespace zarn
