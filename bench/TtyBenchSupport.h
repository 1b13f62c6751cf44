// A Renderer (TTY) with an open console for the benchmarks, and the units it needs
// (set up once for the run).
#pragma once

#include <memory>

#include "BenchGui.h"
#include "Ex9BenchSupport.h"
#include "core/runtime/Log.h"
#include "nodes/tty/window/TTYConsoleWindow.h"

namespace zarn::bench {

// A TTY renderer with an open console, log echo on or off.
class TKTtyConsoleBench {
public:
    explicit TKTtyConsoleBench(bool Echo) {
        EnsureGuiApp();
        EnsureFakeEx9Units();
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
