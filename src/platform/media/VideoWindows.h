// The renderer's own video window: a service the program registers makes the
// windows (a Qt widget in the program); the media layer and the nodes keep
// no Qt. Without a service a windowed renderer keeps its window's settings
// and shows nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn::media {

class TKVideoFrame;
using TKVideoFramePtr = std::shared_ptr<const TKVideoFrame>;

// Window style bits as the renderer's window API takes them.
constexpr std::uint32_t WS_BORDER = 0x00800000, WS_DLGFRAME = 0x00400000, WS_CAPTION = 0x00C00000,
                        WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000, WS_MINIMIZEBOX = 0x00020000,
                        WS_MAXIMIZEBOX = 0x00010000, WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008, WS_EX_WINDOWEDGE = 0x00000100;
// Window states (put_WindowState) and the true and false of the window API.
constexpr std::int32_t SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_RESTORE = 9;
constexpr std::int32_t OATRUE = -1, OAFALSE = 0;
// Aspect-ratio modes.
constexpr std::uint32_t VMR9ARMode_None = 0, VMR9ARMode_LetterBox = 1;

// Everything a video window shows besides its frames.
struct TKVideoWindowSettings {
    std::string Caption = "ActiveMovie Window";
    std::uint32_t Style = WS_OVERLAPPEDWINDOW;
    std::uint32_t ExStyle = WS_EX_WINDOWEDGE;
    std::int32_t WindowState = SW_SHOWNORMAL;
    bool Visible = false;
    bool CursorHidden = false;
    bool LetterBox = true;

    // A window without the whole caption has no frame.
    bool Frameless() const { return (Style & WS_CAPTION) != WS_CAPTION; }
    bool TopMost() const { return (ExStyle & WS_EX_TOPMOST) != 0; }
};

class IKVideoWindow {
public:
    virtual ~IKVideoWindow() = default;
    // Any thread (streaming threads): the newest frame, shown when the GUI
    // thread gets to it (frames in between may be skipped).
    virtual void Present(const TKVideoFramePtr& Frame) = 0;
    // GUI thread.
    virtual void Apply(const TKVideoWindowSettings& Settings) = 0;
};

class IKVideoWindowService {
public:
    virtual ~IKVideoWindowService() = default;
    // GUI thread; null when no window can be made.
    virtual std::unique_ptr<IKVideoWindow> CreateVideoWindow() = 0;
};

// The registered service (not owned), or null.
IKVideoWindowService* GetVideoWindowService();
void SetVideoWindowService(IKVideoWindowService* Service);

}  // namespace zarn::media
