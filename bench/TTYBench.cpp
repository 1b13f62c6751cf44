// Log echo of Renderer (TTY): 10,000 log entries in one frame appended to an open
// console (each as a line in the log's format, at most 5000 lines kept), next to the
// same entries logged without a console, and to the plain baseline of appending the
// same lines to a QPlainTextEdit with the same block limit. The console's extra cost is
// the first minus the second. Reported per frame.
#include <benchmark/benchmark.h>

#include <QPlainTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "BenchGui.h"
#include "TtyBenchSupport.h"
#include "core/runtime/Log.h"

namespace zarn::bench {
namespace {

constexpr int KTtyEntries = 10000;

std::vector<std::string> TtyBenchTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < KTtyEntries; ++i) out.push_back("frame message number " + std::to_string(i));
    return out;
}

void TtyLogFrame(benchmark::State& State, bool Echo) {
    TKTtyConsoleBench bench(Echo);
    const std::vector<std::string> texts = TtyBenchTexts();
    for (auto _ : State) {
        for (const std::string& text : texts) GLog->Message(text);
        GLog->Flush();
        benchmark::DoNotOptimize(bench.Console->Text()->document()->blockCount());
    }
}

void BM_TtyLogEcho(benchmark::State& State) { TtyLogFrame(State, true); }
BENCHMARK(BM_TtyLogEcho)->Unit(benchmark::kMillisecond);

void BM_TtyLogWithoutConsole(benchmark::State& State) { TtyLogFrame(State, false); }
BENCHMARK(BM_TtyLogWithoutConsole)->Unit(benchmark::kMillisecond);

// The same lines (as the log formats them) straight into a plain-text control.
void BM_TtyAppendBaseline(benchmark::State& State) {
    EnsureGuiApp();
    std::vector<QString> lines;
    for (const std::string& text : TtyBenchTexts())
        lines.push_back(QString::fromStdString(TKLogEntry(text, cmlMessage, 0, 0).GetLine()));
    QPlainTextEdit edit;
    edit.setMaximumBlockCount(TKConsole::KLineLimit);
    if (State.range(0) == 1) {
        // The console's font.
        QFont font("Lucida Console");
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        font.setPixelSize(11);
        edit.setFont(font);
    }
    for (auto _ : State) {
        for (const QString& line : lines) edit.appendPlainText(line);
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
// Argument 0: the control's default font; 1: the console's font.
BENCHMARK(BM_TtyAppendBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::bench
