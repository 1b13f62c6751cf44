// A frame of WriteLn (TTY) into an open console: one line of 200,000 characters
// without a blank (a word wider than the view, broken into rows where the view ends),
// next to the same text as 4000 lines of 50. The console once spent seconds a frame
// on the long line (its cost grew with the square of the length); both should now
// cost about the same. The range is the text's length. Reported per frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>
#include <vector>

#include "TtyBenchSupport.h"

namespace zarn::bench {
namespace {

constexpr int KTtyShortLine = 50;

std::string TtyLongWord(std::int64_t Length) {
    std::string word;
    for (std::int64_t i = 0; i < Length; ++i) word += char('a' + i % 26);
    return word;
}

// Each frame writes Lines into a console cleared beforehand (outside the timing),
// as a renderer's frame would, and lets the control lay them out.
void TtyWriteFrame(benchmark::State& State, const std::vector<std::string>& Lines) {
    TKTtyConsoleBench bench(false);
    bench.Console->resize(437, 253);
    bench.Console->show();
    QApplication::processEvents();
    for (auto _ : State) {
        State.PauseTiming();
        bench.Console->WritePage("");
        QApplication::processEvents();
        State.ResumeTiming();
        for (const std::string& line : Lines) bench.Console->AddLine(line);
        QApplication::processEvents();
        benchmark::DoNotOptimize(bench.Console->Text()->document()->blockCount());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_TtyOneLongLine(benchmark::State& State) { TtyWriteFrame(State, {TtyLongWord(State.range(0))}); }
BENCHMARK(BM_TtyOneLongLine)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_TtyTheSameTextInShortLines(benchmark::State& State) {
    const std::string text = TtyLongWord(State.range(0));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size(); at += KTtyShortLine) lines.push_back(text.substr(at, KTtyShortLine));
    TtyWriteFrame(State, lines);
}
BENCHMARK(BM_TtyTheSameTextInShortLines)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::bench
