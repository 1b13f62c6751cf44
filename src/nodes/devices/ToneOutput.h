// Where short beeps go: a tone of a frequency for a time. The program starts
// with the silent output; a sound backend or a test installs its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace zarn {

class IKToneOutput {
public:
    virtual ~IKToneOutput() = default;
    // Plays Frequency hertz for Milliseconds; may return before it ends.
    virtual void Tone(double Frequency, std::int32_t Milliseconds) = 0;
};

// Plays nothing.
class TKNullToneOutput : public IKToneOutput {
public:
    void Tone(double, std::int32_t) override {}
};

// Keeps every tone asked for; safe from any thread.
class TKRecordingToneOutput : public IKToneOutput {
public:
    struct TKTone {
        double Frequency;
        std::int32_t Milliseconds;
    };
    void Tone(double Frequency, std::int32_t Milliseconds) override {
        std::lock_guard lock(FLock);
        FTones.push_back({Frequency, Milliseconds});
    }
    std::vector<TKTone> Tones() {
        std::lock_guard lock(FLock);
        return FTones;
    }

private:
    std::mutex FLock;
    std::vector<TKTone> FTones;
};

// The output in use, never null (the silent one when none is set). Output is
// not owned; nullptr goes back to the silent one.
IKToneOutput& ToneOutput();
void SetToneOutput(IKToneOutput* Output);

}  // namespace zarn
