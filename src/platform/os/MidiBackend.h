// The MIDI layer the program's MIDI ports stand on: the machine's input and
// output ports by name, opening and closing them, sending bytes to an output
// and a callback per message received on an input.
//
// The program uses RtMidi over the ALSA sequencer (MidiRtBackend.cpp). Where
// the sequencer is missing (no /dev/snd/seq, as in containers) that backend
// lists no ports and says why; it never crashes. Tests and reviewer runs put
// the fake backend (FakeMidiBackend.h) in its place: SetMidiBackend, or
// ZARN_MIDI_FAKE=1 for one with two inputs and two outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/Errors.h"

namespace zarn::midi {

// A failure of the MIDI layer; the two kinds tell inputs from outputs (their
// class names appear in the start-up log).
class EKMidiError : public EKError {
public:
    using EKError::EKError;
    virtual const char* ClassName() const { return "EKMidiError"; }
};
class EKMidiInputError : public EKMidiError {
public:
    using EKMidiError::EKMidiError;
    const char* ClassName() const override { return "EKMidiInputError"; }
};
class EKMidiOutputError : public EKMidiError {
public:
    using EKMidiError::EKMidiError;
    const char* ClassName() const override { return "EKMidiOutputError"; }
};

// Called once per received message, on the backend's own thread: the
// message's bytes (status first; a system exclusive message whole, F0 to F7)
// and the time since the port was opened in milliseconds. Bytes is valid
// only during the call.
using TKMidiReceiver = void (*)(void* User, const std::uint8_t* Bytes, std::size_t Length, std::uint32_t TimeMs);

class IKMidiInput {
public:
    virtual ~IKMidiInput() = default;
    // Opens the port; from then on every message goes to Receiver (active
    // sensing is left out). Raises EKMidiInputError.
    virtual void Open(TKMidiReceiver Receiver, void* User) = 0;
    // No call of the receiver runs or starts after Close returns. Harmless
    // when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

class IKMidiOutput {
public:
    virtual ~IKMidiOutput() = default;
    // Raises EKMidiOutputError. Harmless when open.
    virtual void Open() = 0;
    // Harmless when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // One whole message. Raises EKMidiOutputError; nothing when closed.
    virtual void Send(const std::uint8_t* Bytes, std::size_t Length) = 0;
};

class IKMidiBackend {
public:
    virtual ~IKMidiBackend() = default;
    // The ports in the system's order. Empty when there are none or the
    // backend cannot reach the system (Problem then says why).
    virtual std::vector<std::string> InputNames() = 0;
    virtual std::vector<std::string> OutputNames() = 0;
    // Why the backend lists nothing, or "".
    virtual std::string Problem() const { return ""; }
    // The port Index of the last listing; raises EKMidiInputError /
    // EKMidiOutputError when it cannot be set up.
    virtual std::unique_ptr<IKMidiInput> CreateInput(std::int32_t Index) = 0;
    virtual std::unique_ptr<IKMidiOutput> CreateOutput(std::int32_t Index) = 0;
};

// RtMidi over the ALSA sequencer. ClientName names the program's sequencer client.
std::unique_ptr<IKMidiBackend> CreateRtMidiBackend(const std::string& ClientName = "zarn");
// A port's name as RtMidi gives it without the trailing client and port
// numbers ("Midi Through:Midi Through Port-0 14:0" -> "Midi Through:Midi
// Through Port-0"), which change when a device is plugged in again.
std::string AlsaPortName(const std::string& RtMidiName);

// The backend in use: the one set, else the fake with two inputs and two
// outputs when ZARN_MIDI_FAKE=1, else RtMidi (made on first use).
IKMidiBackend* GetMidiBackend();
// Backend (not owned) replaces it; null goes back to the default choice.
void SetMidiBackend(IKMidiBackend* Backend);

// How many bytes a short message with this status byte has: 3 for note off
// and on, poly pressure, controllers, pitch bend and the song position; 2 for
// program change, channel pressure, the time code quarter frame and song
// select; 1 for tune request and the real-time messages; 0 for data bytes and
// the system exclusive bytes F0 and F7.
std::size_t ShortMessageLength(std::uint8_t Status);

}  // namespace zarn::midi
