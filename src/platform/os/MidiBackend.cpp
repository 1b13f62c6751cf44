#include "platform/os/MidiBackend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/FakeMidiBackend.h"

namespace zarn::midi {

namespace {

std::mutex GBackendLock;
IKMidiBackend* GSetBackend = nullptr;             // under GBackendLock, not owned
std::unique_ptr<IKMidiBackend> GDefaultBackend;  // under GBackendLock

}  // namespace

IKMidiBackend* GetMidiBackend() {
    std::lock_guard<std::mutex> lock(GBackendLock);
    if (GSetBackend) return GSetBackend;
    if (!GDefaultBackend) {
        const char* fake = std::getenv("ZARN_MIDI_FAKE");
        if (fake && std::strcmp(fake, "1") == 0)
            GDefaultBackend = std::make_unique<TKFakeMidiBackend>(
                std::vector<std::string>{"Fake MIDI In 1", "Fake MIDI In 2"},
                std::vector<std::string>{"Fake MIDI Out 1", "Fake MIDI Out 2"});
        else
            GDefaultBackend = CreateRtMidiBackend();
    }
    return GDefaultBackend.get();
}

void SetMidiBackend(IKMidiBackend* Backend) {
    std::lock_guard<std::mutex> lock(GBackendLock);
    GSetBackend = Backend;
}

std::size_t ShortMessageLength(std::uint8_t Status) {
    if (Status < 0x80) return 0;
    if (Status < 0xF0) {
        switch (Status & 0xF0) {
            case 0xC0:  // program change
            case 0xD0:  // channel pressure
                return 2;
            default:
                return 3;
        }
    }
    switch (Status) {
        case 0xF0:  // system exclusive: not a short message
        case 0xF7:
            return 0;
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 2;
        case 0xF2:  // song position pointer
            return 3;
        default:  // tune request, the undefined F4 and F5, real-time messages
            return 1;
    }
}

}  // namespace zarn::midi
