// A MIDI backend for tests and reviewer runs: named ports, every message sent
// through an output recorded, messages delivered to an input from a thread of
// the fake's own (as a driver thread would), setup failures on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/MidiBackend.h"

namespace zarn::midi {

class TKFakeMidiBackend : public IKMidiBackend {
public:
    using TKBytes = std::vector<std::uint8_t>;

    TKFakeMidiBackend(std::vector<std::string> Inputs, std::vector<std::string> Outputs);
    ~TKFakeMidiBackend() override;

    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
    std::unique_ptr<IKMidiInput> CreateInput(std::int32_t Index) override;
    std::unique_ptr<IKMidiOutput> CreateOutput(std::int32_t Index) override;

    // --- the test's side ---------------------------------------------------------
    // CreateInput / CreateOutput of that port raise from now on.
    void FailSetup(bool Input, std::int32_t Index);
    // Opening that port raises while Refuse holds.
    void RefuseOpen(bool Input, std::int32_t Index, bool Refuse = true);
    // Delivers the messages in order to input Index's receiver on a new thread
    // and waits for that thread; a message that finds the port closed is
    // dropped. Answers how many were delivered.
    std::size_t InjectFromThread(std::int32_t Index, const std::vector<TKBytes>& Messages);
    // The same on the calling thread.
    std::size_t Inject(std::int32_t Index, const std::vector<TKBytes>& Messages);
    bool InputIsOpen(std::int32_t Index) const { return View(true, Index).Open; }
    bool OutputIsOpen(std::int32_t Index) const { return View(false, Index).Open; }
    // How often the port was opened so far.
    std::int32_t InputOpenCount(std::int32_t Index) const { return View(true, Index).Opens; }
    std::int32_t OutputOpenCount(std::int32_t Index) const { return View(false, Index).Opens; }
    // Every message sent through output Index, oldest first.
    std::vector<TKBytes> Sent(std::int32_t Index) const;
    void ClearSent();

    struct TKPortState;

private:
    struct TKPortView {
        bool Open = false;
        std::int32_t Opens = 0;
    };
    TKPortState* Port(bool Input, std::int32_t Index) const;
    TKPortView View(bool Input, std::int32_t Index) const;

    std::vector<std::string> FInputNames;
    std::vector<std::string> FOutputNames;
    std::vector<std::shared_ptr<TKPortState>> FInputs;
    std::vector<std::shared_ptr<TKPortState>> FOutputs;
};

}  // namespace zarn::midi
