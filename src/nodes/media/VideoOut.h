// The video renderers that end a chain outside the 3d renderers: VideoOut
// shows the stream in the renderer's own window (cursor, letter box, full
// screen), VideoOut (Device) sends it to a video output device by name.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDiffValuePin;

class TKVideoRendererNode9 : public TKAbstractVMR9Node {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VideoOut"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVideoRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Process() override;

    TKDiffValuePin* ShowCursorPin;
    TKDiffValuePin* KeepAspectPin;
    TKDiffValuePin* FullscreenPin;
    // The window styles outside full screen: the caption and frame, and the
    // extended style the window had when the node was made.
    std::uint32_t SavedStyle = 0;
    std::uint32_t SavedExStyle = 0;
};

class TKVideoDeviceRendererNode9 : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VideoOut"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVideoDeviceRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Process() override;
    void AddToGraph() override;
    void UpdatePins() override;
    std::string GetFilterName() override { return DeviceName; }
    void SelectDevice();

    TKEnumPin* DriverPin;
    std::string DeviceName;
};

}  // namespace zarn
