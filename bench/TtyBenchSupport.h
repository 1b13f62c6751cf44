// A Renderer (TTY) with an open console for the benchmarks, and the units it needs
// (set up once for the run).
#pragma once

#include <memory>

#include "BenchGui.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/tty/window/TTYConsoleWindow.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn::bench {

// A TTY renderer with an open console, log echo on or off.
class TKTtyConsoleBench {
public:
    explicit TKTtyConsoleBench(bool Echo) {
        EnsureGuiApp();
        EnsureCoreSingletons();
        InitValueTypes();
        InitBasicEnums();
        InitColorTypes();
        InitSystemEnums();
        ex9::SetBackend(ex9::Backend::Fake);
        InitEx9Utils();
        if (!GNodeFactory->CanCreate("Renderer (EX9)")) InitEx9Nodes();
        if (!GNodeFactory->CanCreate("Renderer (TTY)")) InitTTYNodes();
        GLog->Flush();
        Node = TKBasicNode::New<TKTTYRendererNode>(nullptr, 1);
        Console = std::make_unique<TKConsole>(Node, nullptr);
        Console->SetLogEcho(Echo);
    }
    ~TKTtyConsoleBench() {
        Console.reset();
        Node->Free();
        GLog->Flush();
    }
    TKTtyConsoleBench(const TKTtyConsoleBench&) = delete;
    TKTtyConsoleBench& operator=(const TKTtyConsoleBench&) = delete;

    TKTTYRendererNode* Node = nullptr;
    std::unique_ptr<TKConsole> Console;
};

}  // namespace zarn::bench
