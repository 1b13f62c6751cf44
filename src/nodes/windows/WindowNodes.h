// Window nodes: find windows of any program by title, move, size, fade,
// repaint, show, hide and close them by handle, and list the desktop's
// visible top-level windows. Handles travel as integer values (X window ids);
// a negative handle means no window and stops a node's slice loop.
//
// Positions follow the patch convention over the primary screen: X -1 left,
// +1 right; Y +1 top, -1 bottom; a width or height of 2 is the full screen.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "utils/WinUtils.h"

namespace zarn {

class TKWindowNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Window"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateRect(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* XPin;
    TKDiffValuePin* YPin;
    TKDiffValuePin* WidthPin;
    TKDiffValuePin* HeightPin;
    TKDiffValuePin* AlphaPin;
    TKValuePin* HandlePin;
    TKDiffValuePin* RepaintPin;
    TKValuePin* XOutPin;
    TKValuePin* YOutPin;
    TKValuePin* WidthOutPin;
    TKValuePin* HeightOutPin;
};

// The screen rectangle Window gives a window for X, Y, Width and Height.
TKWindowRect WindowRectFor(const TKWindowRect& Screen, double X, double Y, double Width, double Height);

class TKUpdateWindowNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "UpdateWindow"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKUpdateWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKValuePin* HandlePin;
    TKDiffValuePin* UpdatePin;
};

class TKHWNDNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HWND"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHWNDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateHandle(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* TitlePin;
    TKValuePin* HandlePin;
};

// Only closing means something to X11 windows: message 0x10 asks the window
// to close; every other code is reported once as unsupported.
class TKSendMessageNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SendMessage"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSendMessageNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    static constexpr std::int32_t KCloseMessage = 0x10;

    TKValuePin* HandlePin;
    TKValuePin* MessageCodePin;
    TKValuePin* WPin;
    TKValuePin* LPin;
    TKDiffValuePin* DoUpdatePin;

private:
    std::set<std::int32_t> FReported;
};

class TKShowWindowNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ShowWindow"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKShowWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKValuePin* HandlePin;
    TKDiffValuePin* DoShowPin;
    TKDiffValuePin* DoHidePin;
    TKDiffValuePin* DoMinimizePin;
    TKDiffValuePin* DoNormalizePin;
    TKDiffValuePin* DoMaximizePin;
    TKDiffValuePin* DoBringToTopPin;
};

// The desktop's visible top-level windows other than the program's own, and
// the program's own windows apart.
class TKWindowListsNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WindowLists"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWindowListsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateLists(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* UpdatePin;
    TKStringPin* TopLevelPin;
    TKStringPin* TopMostPin;
    TKStringPin* OwnWindowsPin;
    TKStringPin* TopMostOwnPin;
    TKWindowList List;
};

void InitWindowNodes();

}  // namespace zarn
