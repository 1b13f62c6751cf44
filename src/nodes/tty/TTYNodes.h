// Renderer (TTY), a teletypewriter: its layers write text lines into a scrolling
// console window, which can also echo the program's log; full screen, the text goes to
// a character-cell console covering the screen. Write, WriteLn and WritePage (TTY) are
// its layers, Group (TTY) and Group (TTY Priority) gather them. "GDI Out" hands the
// console's picture to texture nodes.
//
// The nodes are headless: the console window (nodes/tty/window) implements
// IKTTYRendererWindow beside IKRendererWindow; without a window nothing is written.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

#include "core/pins/StringPin.h"
#include "nodes/gdi/GDIRenderer.h"
#include "nodes/rendering/GroupNode.h"
#include "nodes/rendering/LayerNode.h"
#include "nodes/rendering/RendererNode.h"
#include "nodes/tty/TTYConsole.h"

namespace zarn {

inline constexpr KIID IID_IKTTYLayer{"IKTTYLayer", "{90C55639-90B0-4849-B67A-8B604F9A01EA}"};

// "-> TTY Layer", "TTY Layer ->" (made by InitTTYNodes).
extern TKNodeSubType* GTTYLayerInSubType;
extern TKNodeSubType* GTTYLayerOutSubType;

class IKTTYLayer {
public:
    virtual void GetName(std::string& Name) = 0;
    virtual void Draw(IKTTYConsole* Console) = 0;

protected:
    ~IKTTYLayer() = default;
};

// What Renderer (TTY) needs of its window beside IKRendererWindow.
class IKTTYRendererWindow {
public:
    virtual IKTTYConsole* GetConsole() = 0;
    // Log entries (the program's log and the frame debug log) appended as lines.
    virtual void SetLogEcho(bool On) = 0;
    // Colors as COLORREF 0x00BBGGRR.
    virtual void SetTextColor(std::uint32_t Color) = 0;
    virtual void SetConsoleBackground(std::uint32_t Color) = 0;
    // The text control as it shows now.
    virtual QImage GrabText() = 0;

protected:
    ~IKTTYRendererWindow() = default;
};

// Texture formats a console picture is handed over in; any other becomes R8G8B8.
void KeepConsoleTextureFormat(ex9::D3DFORMAT& Format);
// Picture into level 0 of Texture (from its top-left corner, cut to the texture);
// logs the texture error when the texture gives no device context.
void DrawPictureIntoTexture(const QImage& Picture, TKex9DeviceTexture* Texture);

// A renderer whose window picture texture nodes copy: the "GDI Out" pin (sub-type
// "GDI ->") and the answer to IKNGDITextureNode. Formats as the console keeps them.
class TKGDIOutSource : public IKNGDITextureNode {
public:
    // Creates "GDI Out" on Node (call after the node's other outputs).
    void CreateGDIOutPin(TKBasicNode* Node);
    // True, with Obj set, for IKNGDITextureNode.
    bool SupportsGDIOut(TKInterfaceId Id, void*& Obj);
    void CheckTextureFormat(ex9::D3DFORMAT& Format) override { KeepConsoleTextureFormat(Format); }
    void EvaluateGDIOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKNodePin* GDIOutPin = nullptr;

protected:
    ~TKGDIOutSource() = default;
};

class TKTTYRendererNode : public TKRendererNode, public TKGDIOutSource {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "TTY"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKTTYRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    bool DependsOn(TKPin*, TKPin*) override { return false; }
    // The console opens with a 437 x 253 pixel client area.
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 15 * 437, 15 * 253); }

    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    // Every linked layer in list order; a failing layer is logged and the next one runs.
    void Render() override;
    void SetBackgroundColor(std::uint32_t Color) override;
    TKInterfaceId LayerInterface() const override { return &IID_IKTTYLayer; }

    IKTTYRendererWindow* GetTTYWindow() const;

    // IKNGDITextureNode
    void RenderToTexture(TKex9DeviceTexture* Texture) override;

    TKValuePin* LogMessagesPin = nullptr;
    TKColorPin* ForegroundColorPin = nullptr;
};

// The abstract TTY layer: "input" (strings) and "DoWrite" (bang), both per slice. Draw
// runs the node's console operation for every slice with "DoWrite" on, in slice order.
class TKTTYNode : public TKLayerNode, public IKTTYLayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "TTY"; }
    TKTTYNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void GetName(std::string& Name) override { Name = GetDescription(); }
    void Draw(IKTTYConsole* Console) override;

    TKStringPin* InputPin;
    TKDiffValuePin* DoWritePin;

protected:
    virtual void WriteSlice(IKTTYConsole* Console, const std::string& Text) = 0;
};

class TKTTYWriteNode : public TKTTYNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Write"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKTTYNode::TKTTYNode;

protected:
    void WriteSlice(IKTTYConsole* Console, const std::string& Text) override { Console->Write(Text); }
};

class TKTTYWriteLnNode : public TKTTYNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WriteLn"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKTTYNode::TKTTYNode;

protected:
    void WriteSlice(IKTTYConsole* Console, const std::string& Text) override { Console->AddLine(Text); }
};

class TKTTYWritePageNode : public TKTTYNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WritePage"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKTTYNode::TKTTYNode;

protected:
    void WriteSlice(IKTTYConsole* Console, const std::string& Text) override { Console->WritePage(Text); }
};

class TKTTYGroupNode : public TKGroupNode, public IKTTYLayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "TTY"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, false); }
    TKTTYGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKTTYGroupNode(Class, ParentPatch, NodeId, false) {}
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    TKInterfaceId LayerInterface() const override { return &IID_IKTTYLayer; }
    void GetName(std::string& Name) override { Name = GetDescription(); }
    // Enabled: every layer in the group's order with the same console.
    void Draw(IKTTYConsole* Console) override;

protected:
    TKTTYGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Priority)
        : TKGroupNode(Class, ParentPatch, NodeId, GTTYLayerOutSubType, GTTYLayerInSubType, Priority) {}
};

class TKTTYPrioGroupNode : public TKTTYGroupNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, true); }
    TKTTYPrioGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKTTYGroupNode(Class, ParentPatch, NodeId, true) {}
};

// The interface and sub-types, Renderer (TTY), the three layers and the two groups.
void InitTTYNodes();
void FinalizeTTYNodes();

}  // namespace zarn
