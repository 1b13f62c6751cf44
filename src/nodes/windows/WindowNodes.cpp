#include "nodes/windows/WindowNodes.h"

#include <algorithm>
#include <cmath>

#include "core/node/NodeFactory.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"

namespace zarn {

namespace {

std::int32_t HalfUp(double X) {
    const double r = std::floor(X + 0.5);
    return std::isfinite(r) ? static_cast<std::int32_t>(std::clamp(r, -1e9, 1e9)) : 0;
}

// Slice I of a handle pin as a window handle; false for a negative one.
bool HandleAt(TKValuePin* Pin, std::int32_t I, TKWindowHandle& Handle) {
    const double value = Pin->GetValue(I);
    if (!(value >= 0)) return false;
    Handle = static_cast<TKWindowHandle>(std::min(value, 4294967295.0));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Window

TKWindowRect WindowRectFor(const TKWindowRect& Screen, double X, double Y, double Width, double Height) {
    const double W = Screen.Width;
    const double H = Screen.Height;
    const std::int32_t w = HalfUp(std::min(std::fabs(Width / 2), 1.0) * W);
    const std::int32_t h = HalfUp(std::min(std::fabs(Height / 2), 1.0) * H);
    const std::int32_t cx = HalfUp(W * (X + 1) / 2);
    const std::int32_t cy = HalfUp(H * (1 - Y) / 2);
    return {Screen.Left + cx - w / 2, Screen.Top + cy - h / 2, w, h};
}

void TKWindowNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Mess around with windows");
    Info.Access = cmaDesktop;
}

TKWindowNode::TKWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const auto own = [&](const char* Name, TKValueSubType* Type) {
        return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, Type, cmpsmOwn);
    };
    XPin = own("X", GValueReal);
    YPin = own("Y", GValueReal);
    WidthPin = own("Width", GValueRealDef1);
    HeightPin = own("Height", GValueRealDef1);
    AlphaPin = own("Alpha", GValueNormalizedDef1);
    HandlePin = TKValuePin::New(this, "Handle", TKPinMethod(), cmpdInput, GValueInteger, cmpsmNode);
    RepaintPin = TKDiffValuePin::New(this, "Repaint", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKWindowNode, EvaluateRect);
    XOutPin = TKValuePin::New(this, "X out", evaluate, cmpdOutput, GValueReal, cmpsmNode);
    YOutPin = TKValuePin::New(this, "Y out", evaluate, cmpdOutput, GValueReal, cmpsmNode);
    WidthOutPin = TKValuePin::New(this, "Width out ", evaluate, cmpdOutput, GValueRealDef1, cmpsmNode);
    HeightOutPin = TKValuePin::New(this, "Height out", evaluate, cmpdOutput, GValueRealDef1, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKWindowNode, Frame));
}

void TKWindowNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    IKWindowSource& source = GetWindowSource();
    const TKWindowRect screen = source.PrimaryScreen();
    const std::int32_t n = GetSliceCount();
    for (std::int32_t i = 0; i < n; ++i) {
        TKWindowHandle handle = 0;
        if (!HandleAt(HandlePin, i, handle)) break;
        if (XPin->IsSliceChanged(i) || YPin->IsSliceChanged(i) || WidthPin->IsSliceChanged(i) ||
            HeightPin->IsSliceChanged(i))
            source.MoveWindow(handle,
                              WindowRectFor(screen, XPin->GetValue(i), YPin->GetValue(i), WidthPin->GetValue(i),
                                            HeightPin->GetValue(i)),
                              RepaintPin->GetBoolean(i));
        if (AlphaPin->IsSliceChanged(i)) {
            const double alpha = AlphaPin->GetValue(i);
            source.SetWindowOpacity(handle, std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0));
        }
    }
}

void TKWindowNode::EvaluateRect(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    HandlePin->CallUpdate(From, To, true);
    IKWindowSource& source = GetWindowSource();
    const TKWindowRect screen = source.PrimaryScreen();
    const double W = screen.Width > 0 ? screen.Width : 1;
    const double H = screen.Height > 0 ? screen.Height : 1;
    for (std::int32_t i = From; i <= To; ++i) {
        TKWindowHandle handle = 0;
        if (!HandleAt(HandlePin, i, handle)) break;
        TKWindowRect r;
        if (!source.GetWindowRect(handle, r)) continue;
        const double w = std::abs(r.Width) / W;
        const double h = std::abs(r.Height) / H;
        XOutPin->SetValue(i, ((r.Left - screen.Left) / W + w / 2) * 2 - 1);
        YOutPin->SetValue(i, 1 - ((r.Top - screen.Top) / H + h / 2) * 2);
        WidthOutPin->SetValue(i, 2 * w);
        HeightOutPin->SetValue(i, 2 * h);
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// UpdateWindow

void TKUpdateWindowNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Force a window to repaint itself");
    Info.Access = cmaDesktop;
}

TKUpdateWindowNode::TKUpdateWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    HandlePin = TKValuePin::New(this, "Handle", TKPinMethod(), cmpdInput, GValueInteger, cmpsmNode);
    UpdatePin = TKDiffValuePin::New(this, "Update", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKUpdateWindowNode, Frame));
}

void TKUpdateWindowNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t n = GetSliceCount();
    for (std::int32_t i = 0; i < n; ++i) {
        if (!UpdatePin->GetBoolean(i)) continue;
        TKWindowHandle handle = 0;
        if (!HandleAt(HandlePin, i, handle)) break;
        GetWindowSource().RepaintWindow(handle);
    }
}

// ---------------------------------------------------------------------------
// HWND

void TKHWNDNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "gets the Window Handle of a Windows Window");
}

TKHWNDNode::TKHWNDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TitlePin = TKStringPin::New(this, "Title", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmNode);
    HandlePin = TKValuePin::New(this, "Handle", ZK_PIN_METHOD(this, TKHWNDNode, EvaluateHandle), cmpdOutput,
                                GValueInteger, cmpsmNode);
}

void TKHWNDNode::EvaluateHandle(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    TitlePin->CallUpdate(From, To, true);
    for (std::int32_t i = From; i <= To; ++i) {
        const std::string& title = TitlePin->GetString(i);
        const TKWindowHandle handle = title.empty() ? 0 : FindWindowByTitle(title);
        HandlePin->SetValue(i, handle ? static_cast<double>(handle) : -1.0);
    }
    HandlePin->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// SendMessage

void TKSendMessageNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends a Message to a Windows Window. Use with utmost care");
    Info.Warnings = "Can do anything to your running operating system";
    Info.Access = cmaDesktop;
}

TKSendMessageNode::TKSendMessageNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const auto in = [&](const char* Name) {
        return TKValuePin::New(this, Name, TKPinMethod(), cmpdInput, GValueInteger, cmpsmNode);
    };
    HandlePin = in("Handle");
    MessageCodePin = in("MessageCode");
    WPin = in("W");
    LPin = in("L");
    DoUpdatePin = TKDiffValuePin::New(this, "DoUpdate", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSendMessageNode, Frame));
}

void TKSendMessageNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t n = GetSliceCount();
    for (std::int32_t i = 0; i < n; ++i) {
        if (!DoUpdatePin->GetBoolean(i)) continue;
        TKWindowHandle handle = 0;
        if (!HandleAt(HandlePin, i, handle)) break;
        const std::int32_t code = std::max(0, MessageCodePin->GetInteger(i));
        if (code == KCloseMessage) {
            GetWindowSource().CloseWindow(handle);
        } else if (FReported.insert(code).second && GLog) {
            GLog->Add(Format("SendMessage: message 0x%x has no meaning for this system's windows; not sent", code),
                      cmlWarning);
        }
    }
}

// ---------------------------------------------------------------------------
// ShowWindow

void TKShowWindowNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends a Message to a Windows Window. Use with utmost care");
    Info.Warnings = "can do anything to your running operating system";
    Info.Access = cmaDesktop;
}

TKShowWindowNode::TKShowWindowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    HandlePin = TKValuePin::New(this, "Handle", TKPinMethod(), cmpdInput, GValueInteger, cmpsmNode);
    const auto bang = [&](const char* Name) {
        return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    };
    DoShowPin = bang("DoShow");
    DoHidePin = bang("DoHide");
    DoMinimizePin = bang("DoMinimize");
    DoNormalizePin = bang("DoNormalize");
    DoMaximizePin = bang("DoMaximize");
    DoBringToTopPin = bang("DoBringToTop");
    SetPrepareGraphHandler(ZK_METHOD(this, TKShowWindowNode, Frame));
}

void TKShowWindowNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::pair<TKDiffValuePin*, TKShowCommand> commands[] = {
        {DoShowPin, TKShowCommand::Show},         {DoHidePin, TKShowCommand::Hide},
        {DoMaximizePin, TKShowCommand::Maximize}, {DoMinimizePin, TKShowCommand::Minimize},
        {DoNormalizePin, TKShowCommand::Normalize}, {DoBringToTopPin, TKShowCommand::BringToTop}};
    const std::int32_t n = GetSliceCount();
    for (std::int32_t i = 0; i < n; ++i) {
        TKWindowHandle handle = 0;
        if (!HandleAt(HandlePin, i, handle)) break;
        for (const auto& [pin, command] : commands)
            if (pin->GetBoolean(i)) GetWindowSource().ShowWindow(handle, command);
    }
}

// ---------------------------------------------------------------------------
// WindowLists

void TKWindowListsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Get a list of all visible toplevel windows");
}

TKWindowListsNode::TKWindowListsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    UpdatePin = TKDiffValuePin::New(this, "Update", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKWindowListsNode, EvaluateLists);
    TKStringSubType* text = StringTypeLib()->SingleLine;
    TopLevelPin = TKStringPin::New(this, "TopLevel Windows", evaluate, cmpdOutput, text, cmpsmManual);
    TopMostPin = TKStringPin::New(this, "TopMost Window", evaluate, cmpdOutput, text, cmpsmSingle);
    OwnWindowsPin = TKStringPin::New(this, "ZARN Windows", evaluate, cmpdOutput, text, cmpsmManual);
    TopMostOwnPin = TKStringPin::New(this, "TopMost ZARN Window", evaluate, cmpdOutput, text, cmpsmSingle);
    // No window is listed before the first listing (with "Update" empty or
    // off there is none): the lists start empty.
    TopLevelPin->SetManualSliceCount(0);
    OwnWindowsPin->SetManualSliceCount(0);
    KeepOutputCountsOfEmptyNode(*this);
}

void TKWindowListsNode::EvaluateLists(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    if (UpdatePin->SliceCount > 0 && UpdatePin->GetBoolean(0)) {
        IKWindowSource& source = GetWindowSource();
        // The program's own windows are told apart by their process, not by
        // their captions: a patch may be titled like anything.
        std::vector<std::string> own;
        std::set<TKWindowHandle> ownHandles;
        for (const TKWindowInfo& w : source.TopLevelWindows())
            if (w.OwnProcess) {
                ownHandles.insert(w.Handle);
                if (w.Visible && !w.Minimized) own.push_back(w.Title);
            }
        List.Refresh({}, true);
        std::vector<std::string> others;
        for (std::int32_t i = 0; i < List.Count(); ++i)
            if (!ownHandles.count(List.GetHandle(i))) others.push_back(List.GetTitle(i));
        TopLevelPin->SetManualSliceCount(static_cast<std::int32_t>(others.size()));
        for (std::size_t i = 0; i < others.size(); ++i) TopLevelPin->SetString(static_cast<std::int32_t>(i), others[i]);
        OwnWindowsPin->SetManualSliceCount(static_cast<std::int32_t>(own.size()));
        for (std::size_t i = 0; i < own.size(); ++i) OwnWindowsPin->SetString(static_cast<std::int32_t>(i), own[i]);
        const TKWindowHandle foreground = source.ForegroundWindow();
        std::string topMost, topMostOwn;
        for (const TKWindowInfo& w : source.TopLevelWindows())
            if (foreground && w.Handle == foreground) (w.OwnProcess ? topMostOwn : topMost) = w.Title.substr(0, 255);
        TopMostPin->SetString(0, topMost);
        TopMostOwnPin->SetString(0, topMostOwn);
    }
    OutputsRangeUpdated(From, To);
}

void InitWindowNodes() {
    GNodeFactory->Register<TKWindowNode>();
    GNodeFactory->Register<TKUpdateWindowNode>();
    GNodeFactory->Register<TKHWNDNode>();
    GNodeFactory->Register<TKSendMessageNode>();
    GNodeFactory->Register<TKShowWindowNode>();
    GNodeFactory->Register<TKWindowListsNode>();
}

}  // namespace zarn
