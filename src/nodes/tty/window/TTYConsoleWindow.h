// TKConsole: the window of Renderer (TTY). A renderer window ("TTY" in its caption)
// holding a plain-text control over its whole client area: black, silver 11-pixel
// "Lucida Console" (DejaVu Sans Mono where it is missing), at most 5000 lines
// (the oldest go). Written text is split into lines by the console's own rules
// (SplitConsoleLines), not the control's. With log echo on, every entry of the
// program's log and of the frame debug log is appended as a line in the log's format.
//
// Full screen, the window stays hidden and a frameless full-screen cell console shows
// the text instead (TKCellConsoleWindow over a CellConsole). Leaving it (Alt+Enter, or
// closing it as a window manager does) queues a buffer-size record; the next poll (once
// per frame, in "prepare graph") closes the cell console.
//
// GUI thread only.
#pragma once

#include <QPlainTextEdit>
#include <memory>

#include "nodes/rendering/window/RendererWindow.h"
#include "nodes/tty/TTYNodes.h"

namespace zarn {

class TKLogEntry;

// A frameless full-screen widget that paints a CellConsole (not owned).
class TKCellConsoleWindow : public QWidget {
public:
    explicit TKCellConsoleWindow(CellConsole* ACells);
    CellConsole* const Cells;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
};

class TKConsole : public TKRenderer, public IKTTYRendererWindow, public IKTTYConsole {
public:
    static constexpr int KLineLimit = 5000;

    TKConsole(TKTTYRendererNode* ANode, QWidget* Parent);
    ~TKConsole() override;

    // IKTTYConsole
    void Write(const std::string& Text) override;
    void AddLine(const std::string& Text) override;
    void WritePage(const std::string& Text) override;

    // IKTTYRendererWindow
    IKTTYConsole* GetConsole() override { return this; }
    void SetLogEcho(bool On) override;
    void SetTextColor(std::uint32_t Color) override;
    void SetConsoleBackground(std::uint32_t Color) override;
    QImage GrabText() override;

    // IKNodeComponent: full screen opens the cell console and hides the window.
    void SetComponentMode(TKComponentMode Mode) override;
    TKComponentMode GetComponentMode() const override;

    void SetCellConsole(bool On);
    bool FullScreenOn() const { return FFullScreenOn; }
    bool LogEcho() const { return FLogEcho; }
    // The cell console while full screen, else null.
    CellConsole* SystemConsole() const { return FCells.get(); }
    TKCellConsoleWindow* SystemConsoleWindow() const { return FCellWindow.get(); }
    QPlainTextEdit* Text() const { return FText; }
    // The lines as written, joined by LF (the control's text may carry marks where
    // very long words may break).
    QString PlainText() const;

    // The text control's mouse and keys go to the window's handlers (the renderer's
    // mouse outputs and the render-window keyboard); the control still gets them.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

    // Handlers: a log entry as a line; the cell console's records once per frame.
    void LogEntryHandler(void* Sender, const TKVariant& Value);
    void PollSystemConsole(void* Sender, const TKVariant& Value);

private:
    // The caret to the end and the view scrolled to it, once the current writes are done.
    void ScheduleScroll();
    void ScrollToEnd();

    QPlainTextEdit* FText;
    bool FLogEcho = false;
    bool FFullScreenOn = false;
    bool FScrollPending = false;
    std::unique_ptr<CellConsole> FCells;
    std::unique_ptr<TKCellConsoleWindow> FCellWindow;
};

// The component factory of Renderer (TTY): registered by the program and the tools
// that show renderers; unregistered before the units finalize.
void RegisterTTYRendererWindow();
void UnregisterTTYRendererWindow();

}  // namespace zarn
