#include "nodes/tty/FlashRenderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"
#include "nodes/tty/TTYNodes.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

TKFlashPlayerFactory& PlayerFactory() {
    static TKFlashPlayerFactory factory;
    return factory;
}

// "Stop frame": an integer in -1999999 .. 1999999, -1 (the last frame) by default.
TKValueSubType* GValueFlashStopFrame = nullptr;

// The non-negative remainder of Value by Count (Count > 0).
std::uint32_t FrameModulo(std::int32_t Value, std::int32_t Count) {
    const std::int64_t rest = std::int64_t(Value) % Count;
    return std::uint32_t(rest < 0 ? rest + Count : rest);
}

bool MovieExists(const std::string& FileName) {
    std::error_code error;
    return !FileName.empty() && std::filesystem::is_regular_file(FileName, error);
}

}  // namespace

void SetFlashPlayerFactory(TKFlashPlayerFactory Factory) { PlayerFactory() = std::move(Factory); }

std::unique_ptr<FlashPlayer> CreateFlashPlayer() {
    return PlayerFactory() ? PlayerFactory()() : nullptr;
}

// ---------------------------------------------------------------------------- pins

TKFlashPinGroup::TKFlashPinGroup(TKFlashRendererNode* ANode) : Node(ANode) {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod frames = ZK_PIN_METHOD(this, TKFlashPinGroup, EvaluateFrames);
    FilenamePin = TKStringPin::New(Node, "Filename", TKPinMethod(), cmpdInput, types->FlashFile, cmpsmSingle);
    PlayPin = TKDiffValuePin::New(Node, "Play", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    LoopPin = TKDiffValuePin::New(Node, "Loop", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    StartFramePin = TKDiffValuePin::New(Node, "Start frame", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    StopFramePin =
        TKDiffValuePin::New(Node, "Stop frame", TKPinMethod(), cmpdInput, GValueFlashStopFrame, cmpsmSingle);
    CenterXPin = TKDiffValuePin::New(Node, "Center X", TKPinMethod(), cmpdInput, GValueNormalizedCentered, cmpsmSingle);
    CenterYPin = TKDiffValuePin::New(Node, "Center Y", TKPinMethod(), cmpdInput, GValueNormalizedCentered, cmpsmSingle);
    UniformScalePin =
        TKDiffValuePin::New(Node, "Uniform Scale", TKPinMethod(), cmpdInput, GValueNormalizedDef1, cmpsmSingle);
    GetVariablePin = TKStringPin::New(Node, "Get Which Variable?", TKPinMethod(), cmpdInput, types->Multiline, cmpsmOwn);
    SetVariablePin = TKStringPin::New(Node, "Set Which Variable?", TKPinMethod(), cmpdInput, types->Multiline, cmpsmOwn);
    SetValuePin =
        TKStringPin::New(Node, "Set Variable to which value?", TKPinMethod(), cmpdInput, types->Multiline, cmpsmOwn);
    TotalFramesPin = TKValuePin::New(Node, "Total Nr Of Frames", frames, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    CurrentFramePin = TKValuePin::New(Node, "Current Frame", frames, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    ReturnValuePin = TKStringPin::New(Node, "Return Value", ZK_PIN_METHOD(this, TKFlashPinGroup, EvaluateVariables),
                                      cmpdOutput, types->Multiline, cmpsmManual);
}

FlashPlayer* TKFlashPinGroup::Player() const { return Node->Player.get(); }

void TKFlashPinGroup::Apply(bool Force) {
    FlashPlayer* player = Player();
    if (!player) return;
    if (FilenamePin->IsSliceChanged(0) || Force) {
        player->SetMovie(FilenamePin->GetPath(0, Node));
        Force = true;
    }
    if (!MovieExists(player->Movie())) return;
    UpdatePlayback();
    if (PlayPin->IsSliceChanged(0) || Force) {
        Playing = PlayPin->GetBoolean(0);
        if (Playing) {
            player->SetFrameNum(std::int32_t(StartFrame));
            player->GotoFrame(std::int32_t(StartFrame));
            player->Play();
        }
    }
    if (CenterXPin->IsSliceChanged(0) || CenterYPin->IsSliceChanged(0) || UniformScalePin->IsSliceChanged(0) ||
        Force) {
        const double scale = UniformScalePin->GetValue(0);
        player->Zoom(0);
        player->Zoom(std::max(RoundHalfUp(scale * 100), 1));
        if (scale > 0.0001)
            player->Pan(RoundHalfUp(CenterXPin->GetValue(0) / scale * 100),
                        RoundHalfUp(CenterYPin->GetValue(0) / scale * 100), 1);
    }
    if (SetVariablePin->Changed || SetValuePin->Changed || Force) {
        const std::int32_t values = SetValuePin->SliceCount;
        for (std::int32_t i = 0; i < SetVariablePin->SliceCount && values > 0; ++i)
            player->SetVariable(SetVariablePin->GetString(i), SetValuePin->GetString(i % values));
    }
}

void TKFlashPinGroup::UpdatePlayback() {
    FlashPlayer* player = Player();
    if (!player) return;
    Loop = LoopPin->GetBoolean(0);
    const std::int32_t total = player->TotalFrames();
    // A movie without frames has no range to play (the frame outputs stay as they are).
    if (total <= 0) return;
    StartFrame = FrameModulo(StartFramePin->GetInteger(0), total);
    StopFrame = FrameModulo(StopFramePin->GetInteger(0), total);
    if (StopFrame < StartFrame) StartFrame = StopFrame;
    try {
        const std::int32_t frame = player->FrameNum();
        if (frame < 0 || frame <= std::int32_t(StartFrame)) player->SetFrameNum(std::int32_t(StartFrame));
        const std::int32_t now = player->FrameNum();
        if (now >= 0 && now >= std::int32_t(StopFrame)) player->SetFrameNum(std::int32_t(StopFrame));
    } catch (...) {
    }
    if (!Playing) {
        player->Stop();
        return;
    }
    const std::int32_t frame = player->FrameNum();
    if (frame < 0 || frame < std::int32_t(StopFrame)) {
        player->Play();
    } else if (Loop) {
        player->SetFrameNum(std::int32_t(StartFrame));
        player->Play();
    } else {
        player->SetFrameNum(std::int32_t(StopFrame));
        player->Stop();
    }
}

void TKFlashPinGroup::EvaluateFrames(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    FlashPlayer* player = Player();
    if (!player) return;
    for (TKPin* pin : {static_cast<TKPin*>(FilenamePin), static_cast<TKPin*>(PlayPin), static_cast<TKPin*>(LoopPin),
                       static_cast<TKPin*>(StartFramePin), static_cast<TKPin*>(StopFramePin),
                       static_cast<TKPin*>(CenterXPin), static_cast<TKPin*>(CenterYPin),
                       static_cast<TKPin*>(UniformScalePin), static_cast<TKPin*>(GetVariablePin),
                       static_cast<TKPin*>(SetVariablePin), static_cast<TKPin*>(SetValuePin)})
        pin->Update(true);
    const std::int32_t frame = player->FrameNum();
    CurrentFramePin->SetValueNotify(0, frame);
    if (frame > -1) TotalFramesPin->SetValueNotify(0, player->TotalFrames());
}

void TKFlashPinGroup::EvaluateVariables(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetVariablePin->Update(true);
    const std::int32_t count = GetVariablePin->SliceCount;
    ReturnValuePin->SetSliceCount(count);
    FlashPlayer* player = Player();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string& name = GetVariablePin->GetString(i);
        std::string value;
        if (!name.empty() && player) {
            try {
                value = player->GetVariable(name);
            } catch (const EFlashPlayerError&) {
                value = "Error";
            }
        }
        ReturnValuePin->SetStringNotify(i, value);
    }
}

// ---------------------------------------------------------------------------- node

void TKFlashRendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "Flash Renderer Window");
}

TKFlashRendererNode::TKFlashRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKRendererNode(Class, ParentPatch, NodeId) {
    Pins = std::make_unique<TKFlashPinGroup>(this);
    CreateGDIOutPin(this);
    for (TKValuePin** pin : {&LeftButtonPin, &MiddleButtonPin, &RightButtonPin, &XPin, &YPin, &ClearPin}) {
        (*pin)->Free();  // leaves the node's lists, then goes
        *pin = nullptr;
    }
}

void TKFlashRendererNode::Destroy() {
    Player.reset();
    TKRendererNode::Destroy();
}

bool TKFlashRendererNode::Supports(TKInterfaceId Id, void*& Obj) {
    return SupportsGDIOut(Id, Obj) || TKRendererNode::Supports(Id, Obj);
}

void TKFlashRendererNode::CreateComponent(TKControlParent Parent) {
    TKRendererNode::CreateComponent(Parent);
    if (!GetWindow() || Player) return;
    Player = CreateFlashPlayer();
    if (Player)
        Player->SetScaleMode(0);
    else
        LogErrorFmt("%s", std::string("Could not initialize Flash.ocx"));
    ReapplyPending = true;
}

bool TKFlashRendererNode::PlayerFillsWindow() const {
    return IntegerInRange(*BackbufferWidthPin) == 0 && IntegerInRange(*BackbufferHeightPin) == 0;
}

void TKFlashRendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (Pins) Pins->Apply(ReapplyPending);
}

void TKFlashRendererNode::SetBackgroundColor(std::uint32_t Color) {
    if (!GetWindow() || !Player) return;
    // COLORREF 0x00BBGGRR to the player's 0x00RRGGBB.
    Player->SetBackgroundColor(((Color & 0xFF) << 16) | (Color & 0xFF00) | ((Color >> 16) & 0xFF));
}

void TKFlashRendererNode::SetBackbufferSize(std::int32_t Width, std::int32_t Height) {
    if (!GetWindow()) return;
    PlayerWidth = Width;
    PlayerHeight = Height;
}

void TKFlashRendererNode::RenderToTexture(TKex9DeviceTexture* Texture) {
    if (!GetWindow() || !Player) return;
    DrawPictureIntoTexture(Player->Picture(), Texture);
}

void InitFlashNodes() {
    InitGDIRenderer();
    if (!GValueFlashStopFrame)
        GValueFlashStopFrame = new TKValueSubType(0x0002, -1, -1999999, 1999999, 1, 0.0001, "", "Integer");
    GNodeFactory->Register<TKFlashRendererNode>();
}

void FinalizeFlashNodes() {
    delete GValueFlashStopFrame;
    GValueFlashStopFrame = nullptr;
}

}  // namespace zarn
