// The machine's MIDI ports as the MIDI nodes see them: one object per
// direction (GMidiInputPorts, GMidiOutputPorts) owns a port per device listed
// at start-up, opens a device only while some node uses it and hands every
// received message to the nodes listening to that device. The nodes never
// talk to the MIDI layer (platform/os/MidiBackend.h) themselves.
//
// Receiving: the layer's thread copies each message into the port's FIFO
// (4096 messages; beyond that the message is dropped and "Midi Input Buffer
// Overflow" logged) and posts one GUI-thread call per message
// (MainThreadPost); each call takes one message out and fires the device's
// event with it, so the listeners run on the GUI thread in arrival order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/Events.h"
#include "core/types/EnumSubType.h"
#include "platform/os/MidiBackend.h"

namespace zarn {

// One received message. Short messages carry status and data bytes; a system
// exclusive message has MidiMessage 240, data bytes 0 and its bytes (F0 to
// F7) in Sysex.
struct TKMidiEvent {
    std::uint8_t MidiMessage = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    std::uint32_t Time = 0;  // milliseconds, the driver's stamp (unused by the nodes)
    std::uint16_t SysexLength = 0;
    std::vector<std::uint8_t> Sysex;
};

// The event of these received bytes (data bytes beyond the status byte's
// message are ignored; missing ones are 0).
TKMidiEvent MakeMidiEvent(const std::uint8_t* Bytes, std::size_t Length, std::uint32_t Time);

class TKMidiInputPort {
public:
    static constexpr std::size_t KFifoCapacity = 4096;
    // The system exclusive bytes the buffer holds at most.
    static constexpr std::size_t KFifoByteLimit = 16u << 20;

    TKMidiInputPort(std::int32_t DeviceId, std::string Name) : DeviceId(DeviceId), Name(std::move(Name)) {}
    ~TKMidiInputPort();
    TKMidiInputPort(const TKMidiInputPort&) = delete;
    TKMidiInputPort& operator=(const TKMidiInputPort&) = delete;

    // Sets the port up on the layer; raises its input error.
    void Setup(midi::IKMidiBackend* Backend);
    // Open, then Start: messages flow; Stop, then Close: they stop. Raise the
    // layer's input error.
    void Open();
    void Start();
    void Stop();
    void Close();
    bool IsStarted() const { return FStarted; }
    // The oldest buffered message into Event; false when there is none.
    bool GetMidiEvent(TKMidiEvent& Event);
    std::size_t Buffered() const;

    const std::int32_t DeviceId;
    const std::string Name;
    // Set up failed: never opened.
    bool Failed = false;

private:
    static void Receive(void* User, const std::uint8_t* Bytes, std::size_t Length, std::uint32_t Time);

    std::unique_ptr<midi::IKMidiInput> FInput;
    bool FStarted = false;
    std::atomic<bool> FAccepting{false};
    mutable std::mutex FLock;
    std::deque<TKMidiEvent> FFifo;  // under FLock
    std::size_t FFifoBytes = 0;     // their system exclusive bytes, under FLock
    // An overflow was reported and the buffer has not been emptied since:
    // a device that keeps the buffer full is reported once, not once a message.
    bool FOverflowReported = false;  // under FLock
};

class TKMidiInputPorts {
public:
    // One port and one event per name, in order; a port that cannot be set
    // up is reported in the start-up log and marked failed.
    TKMidiInputPorts(const std::vector<std::string>& Names, midi::IKMidiBackend* Backend);
    ~TKMidiInputPorts();
    TKMidiInputPorts(const TKMidiInputPorts&) = delete;
    TKMidiInputPorts& operator=(const TKMidiInputPorts&) = delete;

    // The listeners of device DeviceIndex (Sender: the TKMidiEvent); null
    // for an index outside the list.
    TKEvent* GetEvent(std::int32_t DeviceIndex) const;
    TKMidiInputPort* GetPort(std::int32_t DeviceIndex) const;
    // Opens and starts every device with a listener that is not started;
    // stops and closes every started one without. Called by the nodes after
    // every change of their subscriptions. Raises the layer's input error.
    void UpdateOpenPorts();
    // One buffered message of that device to its listeners.
    void HandleInput(std::int32_t DeviceIndex);
    // Logs the warning "Midi Input Buffer Overflow".
    void HandleOverflow();

    const std::int32_t Count;

private:
    std::vector<std::unique_ptr<TKMidiInputPort>> FPorts;
    std::vector<std::unique_ptr<TKEvent>> FEvents;
};

class TKMidiOutputPorts {
public:
    TKMidiOutputPorts(const std::vector<std::string>& Names, midi::IKMidiBackend* Backend);
    ~TKMidiOutputPorts();
    TKMidiOutputPorts(const TKMidiOutputPorts&) = delete;
    TKMidiOutputPorts& operator=(const TKMidiOutputPorts&) = delete;

    // The use count plus one / minus one (never below 0); nothing outside the list.
    void AddUser(std::int32_t DeviceIndex);
    void RemoveUser(std::int32_t DeviceIndex);
    std::int32_t UserCount(std::int32_t DeviceIndex) const;
    // Closes every device with no user, opens every other. Raises the
    // layer's output error.
    void UpdateOpenPorts();
    // One short message, as many bytes as its status byte's message has
    // (midi::ShortMessageLength; none for a byte that is no status), data
    // bytes taken to 7 bits, when the device has a user; otherwise nothing.
    // Raises the layer's output error.
    void SendShort(std::int32_t DeviceIndex, std::uint8_t Message, std::uint8_t Data1, std::uint8_t Data2);

    const std::int32_t Count;

private:
    struct TKPort {
        std::string Name;
        std::unique_ptr<midi::IKMidiOutput> Output;  // null: set up failed
        std::int32_t Users = 0;
    };
    std::vector<TKPort> FPorts;
};

extern TKMidiInputPorts* GMidiInputPorts;
extern TKMidiOutputPorts* GMidiOutputPorts;
// "MidiInputPorts" and "MidiOutputPorts": one entry per device, registered
// locked in "All Enums".
extern TKEnumSubType* GEnumMidiInputPorts;
extern TKEnumSubType* GEnumMidiOutputPorts;

// The MIDI unit: lists the devices of the layer in use (midi::GetMidiBackend)
// once, with the start-up log lines, and creates both port objects and both
// enumerations. Nothing when they exist.
void InitMidiPorts();
// Closes and frees the ports and the enumerations.
void FinalizeMidiPorts();

}  // namespace zarn
