// patch-shot: a patch drawn to a PNG, on Qt's offscreen platform (no display).
//
//     patch-shot FILE.znp OUT.png [--size WxH] [--zoom PERCENT] [--frames N] [--renderer]
//
// The patch opens as the root patch in its patch view (a window of W x H
// pixels, default 800 x 600), N frames run (default 2) and what the window
// shows is written to OUT.png. With --renderer the picture is what the patch's
// first renderer of any kind made after the N frames (its window opens when the
// patch keeps it hidden): what Renderer (EX9) presented in its window, the
// bitmap of Renderer (GDI), the text control of Renderer (TTY), the page of an HTML
// renderer as "GDI Out" takes it (after the page has loaded and answered, at most
// a minute); the patch view stays closed.
// Exit code 0 on success, 1 when the patch cannot be opened, holds no such
// renderer, the renderer closed (or the patch quit) while the frames ran, nothing
// was presented or the picture cannot be written, 2 for a
// wrong command line.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/Units.h"
#include "core/node/Globals.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "editor/Component.h"
#include "editor/ViewPatch.h"
#include "nodes/ex9/window/EffectEditor.h"
#include "nodes/ex9/window/Ex9RendererWindow.h"
#include "nodes/ex9/window/ScreenAdapters.h"
#include "nodes/gdi/window/GDIRendererWindow.h"
#include "nodes/tty/window/FlashRendererWindow.h"
#ifdef ZARN_HAS_HTML_WINDOW
#include "nodes/html/window/HTMLRendererWindow.h"
#endif
#include "nodes/tty/window/TTYConsoleWindow.h"
#include "platform/media/MediaProbe.h"
#include "platform/ui/ImageFiles.h"
#include "utils/AnsiText.h"
#include "utils/MathUtils.h"
#include "utils/ScreenInfo.h"

namespace {

using namespace zarn;

struct TKOptions {
    std::string File;
    std::string Out;
    int Width = 800;
    int Height = 600;
    int Zoom = 100;
    int Frames = 2;
    bool Renderer = false;
};

bool ParseInt(std::string_view Text, int& Value) {
    auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return error == std::errc() && end == Text.data() + Text.size();
}

bool ParseOptions(int Argc, char** Argv, TKOptions& Options) {
    std::vector<std::string> files;
    for (int i = 1; i < Argc; ++i) {
        const std::string_view arg = Argv[i];
        const bool hasValue = i + 1 < Argc;
        if (arg == "--size" && hasValue) {
            const std::string_view text = Argv[++i];
            const std::size_t x = text.find('x');
            if (x == std::string_view::npos || !ParseInt(text.substr(0, x), Options.Width) ||
                !ParseInt(text.substr(x + 1), Options.Height) || Options.Width < 1 || Options.Height < 1 ||
                Options.Width > 16384 || Options.Height > 16384)
                return false;
        } else if (arg == "--zoom" && hasValue) {
            if (!ParseInt(Argv[++i], Options.Zoom) || Options.Zoom < 1 || Options.Zoom > KFlowModel::KMaxZoom)
                return false;
        } else if (arg == "--frames" && hasValue) {
            if (!ParseInt(Argv[++i], Options.Frames) || Options.Frames < 0) return false;
        } else if (arg == "--renderer") {
            Options.Renderer = true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.size() != 2) return false;
    Options.File = files[0];
    Options.Out = files[1];
    return true;
}

// Warnings and errors of the log go to the standard error, in UTF-8 as
// patch-run and node-probe print them (the log names nodes and pins); the
// first one explains a failed open.
struct TKLogWatch {
    void Entry(void* Sender, const TKVariant&) {
        const auto* entry = static_cast<const TKLogEntry*>(Sender);
        if (entry->Severity < cmlWarning) return;
        const std::string text = AnsiToUtf8(entry->Text);
        if (First.empty()) First = text;
        std::fprintf(stderr, "%s: %s\n", entry->Severity >= cmlError ? "error" : "warning", text.c_str());
    }
    std::string First;
};

// The first renderer (of any kind) in the patch tree, children before
// grandchildren of a later child (depth first, in child order).
TKRendererNode* FindRenderer(TKNode* Node) {
    if (auto* renderer = dynamic_cast<TKRendererNode*>(Node)) return renderer;
    auto* patch = dynamic_cast<TKPatch*>(Node);
    if (!patch) return nullptr;
    for (std::int32_t i = 0; i < patch->ChildCount(); ++i)
        if (TKRendererNode* found = FindRenderer(patch->GetChild(i))) return found;
    return nullptr;
}

#ifdef ZARN_HAS_HTML_WINDOW
// Frames go on until the browser has loaded its page and every answer of the page
// is in (a snapshot set fields, which asks the page again), then a little longer
// for the engine to paint; a page that never settles is taken after a minute.
// False when the patch closed the renderer (or quit) meanwhile.
template <typename TStillThere>
bool WaitForPage(IKHTMLRendererWindow* Browser, TStillThere StillThere) {
    QElapsedTimer clock;
    clock.start();
    std::int32_t quiet = 0;
    constexpr std::int32_t KQuietRounds = 25;  // of 20 ms each
    while (quiet < KQuietRounds && clock.elapsed() < 60000) {
        QEventLoop round;
        QTimer::singleShot(20, &round, &QEventLoop::quit);
        round.exec();
        GMainloop->Tick();
        if (!StillThere()) return false;
        quiet = Browser->IsIdle() ? quiet + 1 : 0;
    }
    return true;
}
#endif

// What the patch's first renderer presents after the frames.
// Writes the PNG as the program writes pictures (the file replaced whole); the
// name comes from the command line, in UTF-8.
bool WritePicture(const QImage& Picture, const std::string& Out) {
    std::string why;
    if (SaveImageReplacing(Picture, Utf8ToAnsi(Out), "PNG", -1, &why)) return true;
    std::fprintf(stderr, "patch-shot: cannot write %s: %s\n", Out.c_str(), AnsiToUtf8(why).c_str());
    return false;
}

int ShootRenderer(const TKOptions& Options, TKPatch* Root) {
    TKRendererNode* renderer = FindRenderer(Root);
    if (!renderer) {
        std::fprintf(stderr, "patch-shot: %s holds no renderer\n", Options.File.c_str());
        return 1;
    }
    if (renderer->ComponentMode == cmHidden) renderer->RequestComponentMode(cmInAWindow);
    auto* window = dynamic_cast<TKRenderer*>(renderer->Component);
    if (!window) {
        std::fprintf(stderr, "patch-shot: the renderer of %s has no window\n", Options.File.c_str());
        return 1;
    }
    // A patch may quit, or close the renderer, while its frames run: the
    // renderer and its window are then freed (reading the window's picture
    // afterwards once read freed memory). Each frame looks the renderer up
    // again among the nodes that are still there.
    const auto stillThere = [renderer, window] {
        return GPatchFactory && GPatchFactory->RootPatch && FindRenderer(GPatchFactory->RootPatch) == renderer &&
               renderer->Component == window;
    };
    const auto gone = [&Options] {
        std::fprintf(stderr, "patch-shot: the renderer of %s closed while the patch ran\n", Options.File.c_str());
        return 1;
    };
    for (int frame = 0; frame < Options.Frames; ++frame) {
        QApplication::processEvents();
        GMainloop->Tick();
        media::WaitForMediaWork(60);  // as in Run
        if (!stillThere()) return gone();
    }
    QApplication::processEvents();
    if (!stillThere()) return gone();
    auto* gdi = dynamic_cast<TKGDIRendererNode*>(renderer);
    auto* console = dynamic_cast<IKTTYRendererWindow*>(window);
    QImage picture = gdi ? gdi->Bitmap.Image() : console ? console->GrabText() : window->Picture();
#ifdef ZARN_HAS_HTML_WINDOW
    if (auto* browser = dynamic_cast<IKHTMLRendererWindow*>(window)) {
        if (!WaitForPage(browser, stillThere)) return gone();
        picture = browser->GrabPicture().convertToFormat(QImage::Format_RGB32);
    }
#endif
    if (picture.isNull()) {
        std::fprintf(stderr, "patch-shot: the renderer of %s presented nothing\n", Options.File.c_str());
        return 1;
    }
    if (!WritePicture(picture, Options.Out)) return 1;
    return 0;
}

int Run(const TKOptions& Options, TKLogWatch& Watch) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(Options.File, error)) {
        std::fprintf(stderr, "patch-shot: cannot open %s: no such file\n", Options.File.c_str());
        return 1;
    }
    // Patch files are named by absolute paths (a relative one would name a
    // new, empty patch beside the program).
    const std::string file = std::filesystem::absolute(Options.File, error).string();
    // The command line is UTF-8, names inside the program are not.
    if (!GPatchFactory->OpenRootPatch(Utf8ToAnsi(file)) || !GPatchFactory->RootPatch) {
        std::fprintf(stderr, "patch-shot: cannot open %s: %s\n", Options.File.c_str(), Watch.First.c_str());
        return 1;
    }
    TKPatch* root = GPatchFactory->RootPatch;
    if (Options.Renderer) return ShootRenderer(Options, root);
    // The view's window at the asked size, placed at the desktop's corner.
    root->SetBounds(btWindow, MakeBounds(0, 0, Options.Width * 15, Options.Height * 15));
    root->RequestComponentMode(cmInAWindow);
    auto* view = dynamic_cast<TKViewPatch*>(root->Component);
    if (!view) {
        std::fprintf(stderr, "patch-shot: %s has no patch view\n", Options.File.c_str());
        return 1;
    }
    view->AddFlow->SetZoom(Options.Zoom, Options.Zoom);
    for (int frame = 0; frame < Options.Frames; ++frame) {
        QApplication::processEvents();
        GMainloop->Tick();
        // Media reads (a file's probe, a poster frame) run beside the frames: each
        // ends before the next frame, so a picture does not depend on the machine's
        // speed.
        media::WaitForMediaWork(60);
    }
    QApplication::processEvents();
    const QImage picture = view->grab().toImage();
    if (!WritePicture(picture, Options.Out)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TKOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: patch-shot FILE.znp OUT.png [--size WxH] [--zoom PERCENT] [--frames N] [--renderer]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    MaskFPUExceptions();
    InitTwipsPerPixel(nullptr);

    EnsureCoreSingletons();
    GClock->SetFixedStep(1.0 / 120.0);
    GClock->SetTimeMode(ctmIncrement);
    TKLogWatch watch;
    GLog->Flush();
    GLog->OnEntry.Subscribe(KMethod::Of<&TKLogWatch::Entry>(&watch));
    InstallScreenAdapters();
    InitUnits(usHeadless);
    EnsureGlobals();
    InitComponentModes();
    RegisterEditorComponents();
    RegisterEx9RendererWindow();
    RegisterEx9EffectEditor();
    RegisterGDIRendererWindow();
    RegisterTTYRendererWindow();
    RegisterFlashRendererWindow();
#ifdef ZARN_HAS_HTML_WINDOW
    RegisterHTMLRendererWindows();
#endif

    const int result = Run(options, watch);

    // The windows go before the patches that own them.
    if (GPatchFactory && GPatchFactory->RootPatch) GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
    // The patches close while the window libraries and the units they hold
    // resources of still exist.
    ClosePatchLayer();
#ifdef ZARN_HAS_HTML_WINDOW
    UnregisterHTMLRendererWindows();
#endif
    UnregisterFlashRendererWindow();
    UnregisterTTYRendererWindow();
    UnregisterGDIRendererWindow();
    UnregisterEx9RendererWindow();
    UnregisterEditorComponents();
    FinalizeComponentModes();
    GLog->OnEntry.Unsubscribe(KMethod::Of<&TKLogWatch::Entry>(&watch));
    FinalizeUnits();
    UninstallScreenAdapters();
    DestroyCoreSingletons();
    return result;
}
