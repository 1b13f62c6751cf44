// Renderer (TTY) tests' fixture: the GDI and TTY units on the ex9 fake backend and a
// renderer window of the tests' own that records what the layers write, one entry per
// console call ("W:text", "L:text", "P:text").
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../../gdi/unit/GdiNodeFixture.h"
#include "nodes/tty/TTYNodes.h"

namespace zarn::test {

class TKTtyTestWindow : public IKNodeComponent,
                        public IKRendererWindow,
                        public IKTTYRendererWindow,
                        public IKTTYConsole {
public:
    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Mode) override { FMode = Mode; }
    TKComponentMode GetComponentMode() const override { return FMode; }
    void SetNodeBounds(const TKBounds&) override {}
    void GetClientSize(std::int32_t& W, std::int32_t& H) const override { W = 40, H = 20; }
    std::string GetKindCaption() const override { return "TTY"; }
    void SetCaption(const std::string&) override {}
    void SetResizeHandler(const KMethod&) override {}

    IKTTYConsole* GetConsole() override { return this; }
    void SetLogEcho(bool On) override { LogEcho = On; }
    void SetTextColor(std::uint32_t Color) override { TextColors.push_back(Color); }
    void SetConsoleBackground(std::uint32_t Color) override { Background = Color; }
    QImage GrabText() override { return Picture; }

    void Write(const std::string& Text) override { Calls.push_back("W:" + Text); }
    void AddLine(const std::string& Text) override { Calls.push_back("L:" + Text); }
    void WritePage(const std::string& Text) override { Calls.push_back("P:" + Text); }

    std::vector<std::string> Calls;
    std::vector<std::uint32_t> TextColors;
    std::uint32_t Background = 0xFFFFFFFF;
    bool LogEcho = false;
    QImage Picture;

private:
    TKComponentMode FMode = cmHidden;
};

// A TTY layer that fails when drawn.
class TKTtyFailingLayer : public TKTTYNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TtyFails"; }
    using TKTTYNode::TKTTYNode;

protected:
    void WriteSlice(IKTTYConsole*, const std::string&) override { throw std::runtime_error("fails"); }
};

class TtyNodesTest : public GdiNodesTest {
protected:
    static IKNodeComponent* MakeTtyWindow(TKBigNode*, TKControlParent) { return new TKTtyTestWindow(); }
    void SetUp() override {
        GdiNodesTest::SetUp();
        InitTTYNodes();
        RegisterComponentFactory(NodeClassOf<TKTTYRendererNode>(), &MakeTtyWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKTTYRendererNode>(), nullptr);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeTTYNodes();
        GdiNodesTest::TearDown();
    }
    TKTTYRendererNode* OpenTty() {
        auto* r = Add<TKTTYRendererNode>();
        r->RequestComponentMode(cmInAWindow);
        return r;
    }
    static TKTtyTestWindow* WindowOf(TKTTYRendererNode* R) { return dynamic_cast<TKTtyTestWindow*>(R->Component); }
    // A layer of class T writing Texts (comma-separated) with "DoWrite" DoWrite.
    template <typename T>
    T* TtyLayer(const std::string& Texts, const std::string& DoWrite = "1") {
        auto* layer = Add<T>();
        // An empty text keeps the pin's one empty slice.
        if (!Texts.empty()) layer->InputPin->SetValuesText(Texts);
        layer->DoWritePin->SetValuesText(DoWrite);
        return layer;
    }
};

}  // namespace zarn::test
