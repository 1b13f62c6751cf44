#include "platform/os/FakeMidiBackend.h"
#include "utils/ThreadGuard.h"

#include <thread>
#include <utility>

namespace zarn::midi {

// One port's state, shared by the backend and the port object it made. The
// lock is held while the receiver runs, so Close waits for a delivery in
// progress, as a driver's close does.
struct TKFakeMidiBackend::TKPortState {
    mutable std::mutex Lock;
    bool Failing = false;
    bool Refusing = false;  // Open raises
    bool Open = false;
    std::int32_t Opens = 0;
    TKMidiReceiver Receiver = nullptr;
    void* User = nullptr;
    std::uint32_t Time = 0;
    std::vector<TKBytes> Sent;
};

namespace {

using TKPortState = TKFakeMidiBackend::TKPortState;

class TKFakeInput : public IKMidiInput {
public:
    explicit TKFakeInput(std::shared_ptr<TKPortState> State) : FState(std::move(State)) {}
    ~TKFakeInput() override { Close(); }
    void Open(TKMidiReceiver Receiver, void* User) override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        if (FState->Open) throw EKMidiInputError("fake MIDI input: already open");
        if (FState->Refusing) throw EKMidiInputError("the fake input refuses to open");
        FState->Open = true;
        ++FState->Opens;
        FState->Receiver = Receiver;
        FState->User = User;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Open = false;
        FState->Receiver = nullptr;
        FState->User = nullptr;
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        return FState->Open;
    }

private:
    std::shared_ptr<TKPortState> FState;
};

class TKFakeOutput : public IKMidiOutput {
public:
    explicit TKFakeOutput(std::shared_ptr<TKPortState> State) : FState(std::move(State)) {}
    ~TKFakeOutput() override { Close(); }
    void Open() override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        if (FState->Open) return;
        if (FState->Refusing) throw EKMidiOutputError("the fake output refuses to open");
        FState->Open = true;
        ++FState->Opens;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Open = false;
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        return FState->Open;
    }
    void Send(const std::uint8_t* Bytes, std::size_t Length) override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        if (FState->Open) FState->Sent.emplace_back(Bytes, Bytes + Length);
    }

private:
    std::shared_ptr<TKPortState> FState;
};

std::vector<std::shared_ptr<TKPortState>> MakeStates(std::size_t Count) {
    std::vector<std::shared_ptr<TKPortState>> states;
    for (std::size_t i = 0; i < Count; ++i) states.push_back(std::make_shared<TKPortState>());
    return states;
}

}  // namespace

TKFakeMidiBackend::TKFakeMidiBackend(std::vector<std::string> Inputs, std::vector<std::string> Outputs)
    : FInputNames(std::move(Inputs)),
      FOutputNames(std::move(Outputs)),
      FInputs(MakeStates(FInputNames.size())),
      FOutputs(MakeStates(FOutputNames.size())) {}

TKFakeMidiBackend::~TKFakeMidiBackend() = default;

std::vector<std::string> TKFakeMidiBackend::InputNames() { return FInputNames; }
std::vector<std::string> TKFakeMidiBackend::OutputNames() { return FOutputNames; }

TKFakeMidiBackend::TKPortState* TKFakeMidiBackend::Port(bool Input, std::int32_t Index) const {
    const auto& ports = Input ? FInputs : FOutputs;
    if (Index < 0 || static_cast<std::size_t>(Index) >= ports.size()) return nullptr;
    return ports[static_cast<std::size_t>(Index)].get();
}

// The shared state of a port that may be set up, or the layer's error.
template <typename TError>
std::shared_ptr<TKPortState> SetUpPort(const std::vector<std::shared_ptr<TKPortState>>& Ports, std::int32_t Index) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= Ports.size())
        throw TError("fake MIDI port: no port " + std::to_string(Index));
    std::shared_ptr<TKPortState> port = Ports[static_cast<std::size_t>(Index)];
    std::lock_guard<std::mutex> lock(port->Lock);
    if (port->Failing) throw TError("the fake port refuses to be set up");
    return port;
}

std::unique_ptr<IKMidiInput> TKFakeMidiBackend::CreateInput(std::int32_t Index) {
    return std::make_unique<TKFakeInput>(SetUpPort<EKMidiInputError>(FInputs, Index));
}

std::unique_ptr<IKMidiOutput> TKFakeMidiBackend::CreateOutput(std::int32_t Index) {
    return std::make_unique<TKFakeOutput>(SetUpPort<EKMidiOutputError>(FOutputs, Index));
}

void TKFakeMidiBackend::FailSetup(bool Input, std::int32_t Index) {
    if (TKPortState* port = Port(Input, Index)) {
        std::lock_guard<std::mutex> lock(port->Lock);
        port->Failing = true;
    }
}

void TKFakeMidiBackend::RefuseOpen(bool Input, std::int32_t Index, bool Refuse) {
    if (TKPortState* port = Port(Input, Index)) {
        std::lock_guard<std::mutex> lock(port->Lock);
        port->Refusing = Refuse;
    }
}

std::size_t TKFakeMidiBackend::Inject(std::int32_t Index, const std::vector<TKBytes>& Messages) {
    TKPortState* port = Port(true, Index);
    if (!port) return 0;
    std::size_t delivered = 0;
    for (const TKBytes& m : Messages) {
        std::lock_guard<std::mutex> lock(port->Lock);
        if (!port->Open || !port->Receiver) continue;
        port->Receiver(port->User, m.data(), m.size(), port->Time++);
        ++delivered;
    }
    return delivered;
}

std::size_t TKFakeMidiBackend::InjectFromThread(std::int32_t Index, const std::vector<TKBytes>& Messages) {
    std::size_t delivered = 0;
    std::thread driver([&] { RunGuarded("MIDI driver", [&] { delivered = Inject(Index, Messages); }); });
    driver.join();
    return delivered;
}

TKFakeMidiBackend::TKPortView TKFakeMidiBackend::View(bool Input, std::int32_t Index) const {
    TKPortState* port = Port(Input, Index);
    if (!port) return {};
    std::lock_guard<std::mutex> lock(port->Lock);
    return {port->Open, port->Opens};
}

std::vector<TKFakeMidiBackend::TKBytes> TKFakeMidiBackend::Sent(std::int32_t Index) const {
    TKPortState* port = Port(false, Index);
    if (!port) return {};
    std::lock_guard<std::mutex> lock(port->Lock);
    return port->Sent;
}

void TKFakeMidiBackend::ClearSent() {
    for (auto& port : FOutputs) {
        std::lock_guard<std::mutex> lock(port->Lock);
        port->Sent.clear();
    }
}

}  // namespace zarn::midi
