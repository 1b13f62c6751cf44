#include "nodes/devices/MidiPorts.h"

#include <algorithm>
#include <utility>

#include "core/runtime/Log.h"
#include "core/runtime/MainThreadPost.h"
#include "core/startup/StartupLog.h"
#include "nodes/values/UnitEnums.h"
#include "utils/CommaText.h"

namespace zarn {

TKMidiInputPorts* GMidiInputPorts = nullptr;
TKMidiOutputPorts* GMidiOutputPorts = nullptr;
TKEnumSubType* GEnumMidiInputPorts = nullptr;
TKEnumSubType* GEnumMidiOutputPorts = nullptr;

namespace {

constexpr std::uint8_t KSysexStart = 0xF0;
constexpr std::uint8_t KActiveSensing = 0xFE;

// Calls posted by the layer's thread name their port object by this number:
// a call that outlives the object (or reaches a later one) finds it changed.
std::atomic<std::uint64_t> GInputPortsGeneration{0};

void ReportSetupFailure(const midi::EKMidiError& E, const char* Kind, const std::string& Name) {
    StartupLogAdd(std::string(E.ClassName()) + ": " + Kind + "\"" + Name +
                  "\" could not be created because of the following reason: " + E.what());
}

std::int32_t CountOf(const std::vector<std::string>& Names) { return static_cast<std::int32_t>(Names.size()); }

}  // namespace

TKMidiEvent MakeMidiEvent(const std::uint8_t* Bytes, std::size_t Length, std::uint32_t Time) {
    TKMidiEvent ev;
    ev.Time = Time;
    if (Length == 0) return ev;
    ev.MidiMessage = Bytes[0];
    if (Bytes[0] == KSysexStart) {
        const std::size_t n = std::min<std::size_t>(Length, 0xFFFF);
        ev.SysexLength = static_cast<std::uint16_t>(n);
        ev.Sysex.assign(Bytes, Bytes + n);
        return ev;
    }
    const std::size_t n = std::min(Length, midi::ShortMessageLength(Bytes[0]));
    if (n > 1) ev.Data1 = Bytes[1];
    if (n > 2) ev.Data2 = Bytes[2];
    return ev;
}

// ---------------------------------------------------------------------------
// Input ports

TKMidiInputPort::~TKMidiInputPort() {
    FAccepting = false;
    if (!FInput) return;
    try {
        FInput->Close();
    } catch (const std::exception&) {
    }
}

void TKMidiInputPort::Setup(midi::IKMidiBackend* Backend) { FInput = Backend->CreateInput(DeviceId); }

void TKMidiInputPort::Open() {
    if (FInput) FInput->Open(&TKMidiInputPort::Receive, this);
}

void TKMidiInputPort::Start() {
    FAccepting = true;
    FStarted = true;
}

void TKMidiInputPort::Stop() {
    FAccepting = false;
    FStarted = false;
}

void TKMidiInputPort::Close() {
    if (FInput) FInput->Close();
    std::lock_guard<std::mutex> lock(FLock);
    FFifo.clear();
    FFifoBytes = 0;
    FOverflowReported = false;
}

bool TKMidiInputPort::GetMidiEvent(TKMidiEvent& Event) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFifo.empty()) return false;
    Event = std::move(FFifo.front());
    FFifo.pop_front();
    FFifoBytes -= Event.Sysex.size();
    if (FFifo.empty()) FOverflowReported = false;
    return true;
}

std::size_t TKMidiInputPort::Buffered() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFifo.size();
}

// On the layer's thread: buffer the message and post one call for it.
void TKMidiInputPort::Receive(void* User, const std::uint8_t* Bytes, std::size_t Length, std::uint32_t Time) {
    auto* port = static_cast<TKMidiInputPort*>(User);
    if (Length == 0 || Bytes[0] == KActiveSensing || !port->FAccepting.load()) return;
    TKMidiEvent event = MakeMidiEvent(Bytes, Length, Time);
    bool stored = false;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(port->FLock);
        if (port->FFifo.size() < KFifoCapacity && port->FFifoBytes + event.Sysex.size() <= KFifoByteLimit) {
            port->FFifoBytes += event.Sysex.size();
            port->FFifo.push_back(std::move(event));
            stored = true;
        } else if (!port->FOverflowReported) {
            port->FOverflowReported = true;
            report = true;
        }
    }
    const std::uint64_t generation = GInputPortsGeneration.load();
    const std::int32_t device = port->DeviceId;
    if (stored)
        MainThreadPost([generation, device] {
            if (GMidiInputPorts && GInputPortsGeneration.load() == generation) GMidiInputPorts->HandleInput(device);
        });
    else if (report)
        MainThreadPost([generation] {
            if (GMidiInputPorts && GInputPortsGeneration.load() == generation) GMidiInputPorts->HandleOverflow();
        });
}

TKMidiInputPorts::TKMidiInputPorts(const std::vector<std::string>& Names, midi::IKMidiBackend* Backend)
    : Count(CountOf(Names)) {
    ++GInputPortsGeneration;
    for (std::int32_t i = 0; i < Count; ++i) {
        FEvents.push_back(std::make_unique<TKEvent>());
        auto port = std::make_unique<TKMidiInputPort>(i, Names[static_cast<std::size_t>(i)]);
        try {
            port->Setup(Backend);
        } catch (const midi::EKMidiError& e) {
            ReportSetupFailure(e, "Midi Input Port ", port->Name);
            port->Failed = true;
        }
        FPorts.push_back(std::move(port));
    }
}

TKMidiInputPorts::~TKMidiInputPorts() {
    ++GInputPortsGeneration;
    FPorts.clear();  // closes them: no message arrives after this
}

TKEvent* TKMidiInputPorts::GetEvent(std::int32_t DeviceIndex) const {
    if (DeviceIndex < 0 || DeviceIndex >= Count) return nullptr;
    return FEvents[static_cast<std::size_t>(DeviceIndex)].get();
}

TKMidiInputPort* TKMidiInputPorts::GetPort(std::int32_t DeviceIndex) const {
    if (DeviceIndex < 0 || DeviceIndex >= Count) return nullptr;
    return FPorts[static_cast<std::size_t>(DeviceIndex)].get();
}

void TKMidiInputPorts::UpdateOpenPorts() {
    for (std::int32_t i = 0; i < Count; ++i) {
        TKMidiInputPort* port = FPorts[static_cast<std::size_t>(i)].get();
        if (port->Failed) continue;
        const TKEvent* event = FEvents[static_cast<std::size_t>(i)].get();
        bool listened = false;
        for (std::int32_t k = 0; k < event->GetCount() && !listened; ++k)
            listened = event->GetMethod(k).Assigned();
        if (listened && !port->IsStarted()) {
            port->Open();
            port->Start();
        } else if (!listened && port->IsStarted()) {
            port->Stop();
            port->Close();
        }
    }
}

void TKMidiInputPorts::HandleInput(std::int32_t DeviceIndex) {
    TKMidiInputPort* port = GetPort(DeviceIndex);
    if (!port) return;
    TKMidiEvent ev;
    if (!port->GetMidiEvent(ev)) return;
    FEvents[static_cast<std::size_t>(DeviceIndex)]->Call(&ev);
}

void TKMidiInputPorts::HandleOverflow() {
    EnsureLog();
    GLog->Warning("Midi Input Buffer Overflow");
}

// ---------------------------------------------------------------------------
// Output ports

TKMidiOutputPorts::TKMidiOutputPorts(const std::vector<std::string>& Names, midi::IKMidiBackend* Backend)
    : Count(CountOf(Names)) {
    for (std::int32_t i = 0; i < Count; ++i) {
        TKPort port;
        port.Name = Names[static_cast<std::size_t>(i)];
        try {
            port.Output = Backend->CreateOutput(i);
        } catch (const midi::EKMidiError& e) {
            ReportSetupFailure(e, "Midi Output Port ", port.Name);
        }
        FPorts.push_back(std::move(port));
    }
}

TKMidiOutputPorts::~TKMidiOutputPorts() {
    for (TKPort& port : FPorts) {
        if (!port.Output) continue;
        try {
            port.Output->Close();
        } catch (const std::exception&) {
        }
    }
}

void TKMidiOutputPorts::AddUser(std::int32_t DeviceIndex) {
    if (DeviceIndex >= 0 && DeviceIndex < Count) ++FPorts[static_cast<std::size_t>(DeviceIndex)].Users;
}

void TKMidiOutputPorts::RemoveUser(std::int32_t DeviceIndex) {
    if (DeviceIndex < 0 || DeviceIndex >= Count) return;
    std::int32_t& users = FPorts[static_cast<std::size_t>(DeviceIndex)].Users;
    if (users > 0) --users;
}

std::int32_t TKMidiOutputPorts::UserCount(std::int32_t DeviceIndex) const {
    if (DeviceIndex < 0 || DeviceIndex >= Count) return 0;
    return FPorts[static_cast<std::size_t>(DeviceIndex)].Users;
}

void TKMidiOutputPorts::UpdateOpenPorts() {
    for (TKPort& port : FPorts) {
        if (!port.Output) continue;
        if (port.Users < 1)
            port.Output->Close();
        else
            port.Output->Open();
    }
}

void TKMidiOutputPorts::SendShort(std::int32_t DeviceIndex, std::uint8_t Message, std::uint8_t Data1,
                                  std::uint8_t Data2) {
    if (DeviceIndex < 0 || DeviceIndex >= Count) return;
    TKPort& port = FPorts[static_cast<std::size_t>(DeviceIndex)];
    if (!port.Output || port.Users < 1) return;
    // Data bytes keep 7 bits: one with the top bit set would reach the
    // receiver as a status byte and garble what follows.
    const std::uint8_t bytes[3] = {Message, static_cast<std::uint8_t>(Data1 & 0x7F),
                                   static_cast<std::uint8_t>(Data2 & 0x7F)};
    if (const std::size_t length = midi::ShortMessageLength(Message)) port.Output->Send(bytes, length);
}

// ---------------------------------------------------------------------------
// The unit

namespace {

std::vector<std::string> ListPorts(midi::IKMidiBackend* Backend, bool Inputs) {
    const char* kind = Inputs ? "Input" : "Output";
    StartupLogAdd(std::string("enumerating Midi ") + kind + " Ports...");
    std::vector<std::string> names = Inputs ? Backend->InputNames() : Backend->OutputNames();
    const std::string problem = Backend->Problem();
    if (!problem.empty()) {
        const std::string text = std::string("Midi ") + kind + " Ports unavailable: " + problem;
        StartupLogAdd(text);
        EnsureLog();
        GLog->Message(text);
    }
    StartupLogAdd(std::string("found Midi ") + kind + " Ports: " + JoinCommaText(names));
    return names;
}

}  // namespace

void InitMidiPorts() {
    if (GMidiInputPorts) return;
    midi::IKMidiBackend* backend = midi::GetMidiBackend();
    const std::vector<std::string> inputs = ListPorts(backend, true);
    GEnumMidiInputPorts = PublishNamedEnum("MidiInputPorts", inputs, 0);
    GMidiInputPorts = new TKMidiInputPorts(inputs, backend);
    const std::vector<std::string> outputs = ListPorts(backend, false);
    GEnumMidiOutputPorts = PublishNamedEnum("MidiOutputPorts", outputs, 0);
    GMidiOutputPorts = new TKMidiOutputPorts(outputs, backend);
}

void FinalizeMidiPorts() {
    delete GMidiOutputPorts;
    GMidiOutputPorts = nullptr;
    delete GMidiInputPorts;
    GMidiInputPorts = nullptr;
    FreeUnitEnum(GEnumMidiOutputPorts);
    FreeUnitEnum(GEnumMidiInputPorts);
}

}  // namespace zarn
