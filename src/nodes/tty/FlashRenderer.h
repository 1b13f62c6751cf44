// Renderer (Flash): a renderer window that plays a Shockwave Flash movie through a
// FlashPlayer. The pins choose the movie, start and stop it, loop a frame range, zoom
// and pan, set and read the movie's variables and report the current frame; "GDI Out"
// hands the player's picture to texture nodes. It draws no layers.
//
// No Flash player exists on this platform: the default player factory makes none, so
// the window stays empty and "Could not initialize Flash.ocx" is logged once when it
// opens; the pins still evaluate. Tests install a scripted player. Should a real player
// ever be adopted, movies are programs: run them sandboxed, with no network and no file
// access beyond the movie.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/pins/StringPin.h"
#include "nodes/gdi/GDIRenderer.h"
#include "nodes/rendering/RendererNode.h"
#include "nodes/tty/TTYNodes.h"

namespace zarn {

// What a player reports for a variable it cannot read (the movie's own error).
class EFlashPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Flash movie player as the renderer drives it. Frames count from 0; FrameNum is
// negative while nothing is loaded.
class FlashPlayer {
public:
    virtual ~FlashPlayer() = default;
    virtual std::string Movie() const = 0;
    virtual void SetMovie(const std::string& FileName) = 0;
    virtual std::int32_t FrameNum() const = 0;
    virtual void SetFrameNum(std::int32_t Frame) = 0;
    virtual std::int32_t TotalFrames() const = 0;
    // 0: show all.
    virtual void SetScaleMode(std::int32_t Mode) = 0;
    // 0x00RRGGBB.
    virtual void SetBackgroundColor(std::uint32_t Color) = 0;
    // Percent; 0 resets.
    virtual void Zoom(std::int32_t Factor) = 0;
    virtual void Pan(std::int32_t X, std::int32_t Y, std::int32_t Mode) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void GotoFrame(std::int32_t Frame) = 0;
    virtual void SetVariable(const std::string& Name, const std::string& Value) = 0;
    // Throws EFlashPlayerError when the movie refuses.
    virtual std::string GetVariable(const std::string& Name) = 0;
    // The player's picture at its size (null when it shows nothing).
    virtual QImage Picture() const = 0;
};

// Makes the player of a new Flash window; null: no player exists.
using TKFlashPlayerFactory = std::function<std::unique_ptr<FlashPlayer>()>;
// Null restores the default, which makes no player.
void SetFlashPlayerFactory(TKFlashPlayerFactory Factory);
std::unique_ptr<FlashPlayer> CreateFlashPlayer();

class TKFlashRendererNode;

// The pins of Renderer (Flash) and the playback state they drive.
class TKFlashPinGroup {
public:
    explicit TKFlashPinGroup(TKFlashRendererNode* ANode);

    // Once per frame: the changed pins (every pin with Force) to the player.
    void Apply(bool Force);
    void UpdatePlayback();
    void EvaluateFrames(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateVariables(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKFlashRendererNode* const Node;
    bool Playing = false;
    bool Loop = false;
    std::uint32_t StartFrame = 0;
    std::uint32_t StopFrame = 0;

    TKStringPin* FilenamePin;
    TKDiffValuePin* PlayPin;
    TKDiffValuePin* LoopPin;
    TKDiffValuePin* StartFramePin;
    TKDiffValuePin* StopFramePin;
    TKDiffValuePin* CenterXPin;
    TKDiffValuePin* CenterYPin;
    TKDiffValuePin* UniformScalePin;
    TKStringPin* GetVariablePin;
    TKStringPin* SetVariablePin;
    TKStringPin* SetValuePin;
    TKValuePin* TotalFramesPin;
    TKValuePin* CurrentFramePin;
    TKStringPin* ReturnValuePin;

private:
    FlashPlayer* Player() const;
};

class TKFlashRendererNode : public TKRendererNode, public TKGDIOutSource {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "Flash"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKFlashRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    bool DependsOn(TKPin*, TKPin*) override { return false; }
    // The window opens with a 400 x 304 pixel client area.
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 15 * 400, 15 * 304); }

    // The window, then its player; without one the error is logged and the window
    // stays empty.
    void CreateComponent(TKControlParent Parent) override;
    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void SetBackgroundColor(std::uint32_t Color) override;
    void SetBackbufferSize(std::int32_t Width, std::int32_t Height) override;
    // The player fills the window when both back-buffer sizes are 0.
    bool PlayerFillsWindow() const;

    // IKNGDITextureNode
    void RenderToTexture(TKex9DeviceTexture* Texture) override;

    // The player of the open window (null without one, or without a player).
    std::unique_ptr<FlashPlayer> Player;
    std::unique_ptr<TKFlashPinGroup> Pins;
    std::int32_t PlayerWidth = 0;
    std::int32_t PlayerHeight = 0;
};

// Renderer (Flash) and the sub-type of "Stop frame".
void InitFlashNodes();
void FinalizeFlashNodes();

}  // namespace zarn
