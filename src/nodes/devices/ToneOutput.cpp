#include "nodes/devices/ToneOutput.h"

#include <atomic>

namespace zarn {

namespace {

TKNullToneOutput GSilentTone;
std::atomic<IKToneOutput*> GToneOutput{nullptr};

}  // namespace

IKToneOutput& ToneOutput() {
    IKToneOutput* output = GToneOutput.load();
    return output ? *output : GSilentTone;
}

void SetToneOutput(IKToneOutput* Output) { GToneOutput.store(Output); }

}  // namespace zarn
