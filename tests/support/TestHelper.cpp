// zarn-test-helper: a helper executable (utils/HelperProcess.h) for the tests
// of the mechanism. Each request's first field says what the worker does:
// answer, crash, spin, take memory, sleep, or answer with a blob or garbage.
// Its workers are reused (their Reset forgets the calls they counted).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "utils/HelperProcess.h"

namespace {

int GWarmed = 0;
int GCalls = 0;  // the calls this worker served (state lives as long as the session)

void Handle(zarn::TKHelperMessage& Request, zarn::TKHelperMessage& Reply) {
    zarn::TKHelperReader r(Request.Text);
    const std::string what = r.Str();
    ++GCalls;
    zarn::TKHelperWriter w;
    if (what == "echo") {
        w.Str(r.Str()).U32(std::uint32_t(GWarmed)).U32(std::uint32_t(GCalls)).U32(std::uint32_t(::getpid()));
    } else if (what == "size") {  // the size of the file passed
        struct stat info {};
        w.U64(Request.Fd.Valid() && ::fstat(Request.Fd.Get(), &info) == 0 ? std::uint64_t(info.st_size) : ~0ull);
    } else if (what == "blob") {
        const std::uint64_t size = r.U64();
        zarn::TKHelperBlob blob;
        if (blob.Create(std::size_t(size))) {
            for (std::size_t i = 0; i < size; ++i) static_cast<unsigned char*>(blob.Data())[i] = (unsigned char)(i * 7);
            Reply.Fd = blob.Finish();
        }
        w.U64(size);
    } else if (what == "limits") {  // the address space limit and the processor time limit
        rlimit space{}, cpu{};
        ::getrlimit(RLIMIT_AS, &space);
        ::getrlimit(RLIMIT_CPU, &cpu);
        w.U64(space.rlim_cur).U64(cpu.rlim_cur);
    } else if (what == "text") {  // a text of any length back, reversed
        std::string text;
        if (!zarn::TakeHelperText(r, Request.Fd, std::size_t(1) << 24, text)) text = "unreadable";
        w.Text.clear();
        zarn::PutHelperText(w, Reply.Fd, std::string(text.rbegin(), text.rend()));
    } else if (what == "burn") {  // processor time until the worker has used a little over a second
        for (;;) {
            rusage used {};
            ::getrusage(RUSAGE_SELF, &used);
            if ((used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000000 + used.ru_utime.tv_usec +
                    used.ru_stime.tv_usec >=
                1050000)
                break;
        }
    } else if (what == "keep") {  // memory the worker keeps after its file (a leak)
        static std::vector<std::vector<char>> kept;
        kept.emplace_back(std::size_t(r.U64()), 'k');
    } else if (what == "crash") {
        ::raise(SIGSEGV);
    } else if (what == "spin") {
        volatile unsigned long spun = 0;
        for (;;) spun = spun + 1;
    } else if (what == "memory") {  // takes memory until it runs out
        std::vector<std::vector<char>> hold;
        for (;;) hold.emplace_back(std::size_t(8) << 20, 'x');
    } else if (what == "sleep") {
        ::pause();
    } else if (what == "oversize") {  // a text longer than any message may be
        w.Text.assign(zarn::KHelperMaxText + 1, 'x');
    }
    Reply.Text = std::move(w.Text);
}

}  // namespace

int main(int argc, char** argv) {
    // Reusable unless the environment says otherwise (a helper without a Reset).
    const bool reusable = std::getenv("ZARN_TEST_HELPER_NO_RESET") == nullptr;
    return zarn::RunHelperServer(argc, argv, [] { GWarmed = 1; }, Handle,
                                 reusable ? std::function<void()>([] { GCalls = 0; }) : nullptr);
}
