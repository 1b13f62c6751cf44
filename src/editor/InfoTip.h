// The patch view's small feedback windows, none of which takes input or the
// focus:
//   - the info tip (GInfoTip): the values of the pin under the mouse, or,
//     once the mouse has rested 500 ms on a node, the node's full name and id;
//   - the info dot (GInfoDot): a 4 x 4 black square on the pin under the
//     mouse while that pin can still take a link;
//   - the floating info (TKFloatingInfo): a dark box with white help text,
//     word-wrapped at 200 pixels, used by menus and the inspector.
// The main window makes one tip and one dot for the whole program; every
// patch view drives them through FollowPinInfo / FollowNodeInfo. Tip and dot
// redraw once per frame (the main loop's view update), and the tip only when
// its text changed, so values that change every frame neither flicker nor
// make the tip jump.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/Events.h"

class QTimer;

namespace zarn {

class KFlowCanvas;
class TKPin;
class TKViewNode;
class TKViewPin;

// At most this many value lines; with more, the last one shows "....".
inline constexpr std::int32_t KInfoTipMaxLines = 10;

class TKInfoTip : public QWidget {
public:
    // Hidden, disabled, no pin or node; follows the main loop's view update.
    explicit TKInfoTip(QWidget* Owner = nullptr);
    ~TKInfoTip() override;

    // What the tip follows (null: nothing). A pin tip replaces a node tip.
    void ShowPinTip(TKViewPin* APin);
    void ShowNodeTip(TKViewNode* ANode);
    // Follows nothing; also what a followed view's OnChange (its end) runs.
    void HideTip(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    // The per-frame update.
    void UpdateTip(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    // The timer's tick; tests call it instead of waiting.
    void HoverTimerTick();

    QImage Buffer;
    std::vector<std::string> Lines;
    std::string Title;
    std::string LastText;
    TKViewPin* Pin = nullptr;
    std::int32_t LineHeight = 0;
    std::int32_t AnchorX = 0;
    std::int32_t AnchorY = 0;
    // The canvas of the last pin or node followed, kept for its font and
    // colour after the tip is hidden; null once that canvas is gone (a patch
    // closed with the tip hidden, but its canvas still named here, made the
    // next window's close read a freed widget).
    QPointer<KFlowCanvas> Canvas;
    TKViewNode* Node = nullptr;
    QTimer* HoverTimer;
    bool NodeTipReady = false;
    std::int32_t MonitorIndex = 0;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void TakeCanvas(KFlowCanvas* ACanvas);
    void DrawTip(std::int32_t X0, std::int32_t N, bool NodeTip);
    void UpdateNodeTip();
    void UpdatePinTip();
    QFont FFont;
};

class TKInfoDot : public QWidget {
public:
    // Hidden, disabled, 4 x 4, black; follows the main loop's view update.
    explicit TKInfoDot(QWidget* Owner = nullptr);
    ~TKInfoDot() override;

    // Marks APin (null: nothing); with OnlyHighlighted only a highlighted pin.
    // The dot shows in the next frame.
    void ShowAtPin(TKViewPin* APin, bool OnlyHighlighted);
    void HideDot(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    void UpdateDot(void* Sender = nullptr, const TKVariant& Value = TKVariant());

    TKViewPin* Pin = nullptr;
    QPointer<KFlowCanvas> Canvas;
    // Where the dot shows, in screen pixels.
    QPoint Position;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

class TKFloatingInfo : public QWidget {
public:
    explicit TKFloatingInfo(QWidget* Owner = nullptr);

    // Shows Text near (X, Y + OffsetY), kept inside that point's monitor; an
    // empty text hides the box.
    void ShowText(const std::string& AText, std::int32_t X, std::int32_t OffsetY, std::int32_t Y);
    void HideText() { hide(); }

    std::string Text;
    QRect TextRect;
    bool WordWrap = true;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// Made by the main window, null before and after.
extern TKInfoTip* GInfoTip;
extern TKInfoDot* GInfoDot;

// The patch views' calls: tip and dot follow Pin (the dot only a highlighted
// one with OnlyHighlighted); the node tip follows Node; HideInfoWindows
// drops all of it. Each does nothing while there is no tip or dot.
void FollowPinInfo(TKViewPin* Pin, bool OnlyHighlighted);
void FollowNodeInfo(TKViewNode* Node);
void HideInfoWindows();

// The tip's value lines for a pin's hint text: trimmed, escaped when it holds
// a control character (codes 0 to 9 or 127), split at line breaks, at most
// KInfoTipMaxLines, the last of them "...." when there were more than 9.
std::vector<std::string> InfoTipLines(const std::string& HintText);

// The hint text a pin's tip shows: the pin's own, except that a secret's
// values (a string pin with sfSecret) show as "***", "(N): ***" for N
// distinct slices, so a password never appears beside the mouse.
std::string PinTipText(TKPin* Pin);

}  // namespace zarn
