// The MIDI backend on RtMidi over the ALSA sequencer. Every port object has a
// sequencer client of its own; an input's messages arrive on RtMidi's thread
// and go straight to the receiver.
//
// Port names are the sequencer's "client:port" names without the client and
// port numbers RtMidi appends (those change when a device is plugged in
// again). A port is found again by its name when it is opened, so a listing
// that has gone stale does not open another device.
#include <unistd.h>

#include <RtMidi.h>

#include <cctype>
#include <exception>
#include <mutex>

#include "platform/os/MidiBackend.h"

namespace zarn::midi {

namespace {

constexpr const char* KSequencerDevice = "/dev/snd/seq";

template <typename TPort>
std::vector<std::string> ListNames(TPort& Port, std::vector<std::string>* Full) {
    std::vector<std::string> names;
    const unsigned count = Port.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string name;
        try {
            name = Port.getPortName(i);
        } catch (const std::exception&) {
        }
        if (Full) Full->push_back(name);
        // A port whose name cannot be read is listed all the same.
        names.push_back(name.empty() ? "Port " + std::to_string(i + 1) + " (error)" : AlsaPortName(name));
    }
    return names;
}

// The current port number of a port listed as Full (or, failing that, as
// Name); -1 when it is gone.
template <typename TPort>
int FindPort(TPort& Port, const std::string& Full, const std::string& Name) {
    std::vector<std::string> full;
    const std::vector<std::string> names = ListNames(Port, &full);
    for (std::size_t i = 0; i < full.size(); ++i)
        if (full[i] == Full) return static_cast<int>(i);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == Name) return static_cast<int>(i);
    return -1;
}

class TKRtInput : public IKMidiInput {
public:
    TKRtInput(const std::string& Client, std::string Full, std::string Name)
        : FFull(std::move(Full)), FName(std::move(Name)) {
        try {
            FPort = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, Client);
        } catch (const std::exception& e) {
            throw EKMidiInputError(e.what());
        }
    }
    ~TKRtInput() override {
        try {
            Close();
        } catch (const std::exception&) {
        }
    }

    void Open(TKMidiReceiver Receiver, void* User) override {
        if (FPort->isPortOpen()) return;
        const int number = FindPort(*FPort, FFull, FName);
        if (number < 0) throw EKMidiInputError("the MIDI input \"" + FName + "\" is no longer there");
        FReceiver = Receiver;
        FUser = User;
        FTime = 0;
        try {
            FPort->ignoreTypes(false, false, true);
            FPort->setCallback(&TKRtInput::Received, this);
            FPort->openPort(static_cast<unsigned>(number), "zarn in");
        } catch (const std::exception& e) {
            FPort->cancelCallback();
            throw EKMidiInputError(e.what());
        }
    }
    void Close() override {
        if (!FPort) return;
        try {
            // Closing joins RtMidi's thread: no call runs after it.
            FPort->closePort();
            if (FReceiver) FPort->cancelCallback();
        } catch (const std::exception& e) {
            throw EKMidiInputError(e.what());
        }
        FReceiver = nullptr;
    }
    bool IsOpen() const override { return FPort && FPort->isPortOpen(); }

private:
    static void Received(double Delta, std::vector<unsigned char>* Message, void* Data) {
        auto* self = static_cast<TKRtInput*>(Data);
        if (!Message || Message->empty() || !self->FReceiver) return;
        self->FTime += Delta;
        self->FReceiver(self->FUser, Message->data(), Message->size(),
                        static_cast<std::uint32_t>(self->FTime * 1000.0));
    }

    std::unique_ptr<RtMidiIn> FPort;
    std::string FFull;
    std::string FName;
    TKMidiReceiver FReceiver = nullptr;
    void* FUser = nullptr;
    double FTime = 0;  // seconds since the port opened; RtMidi's thread only
};

class TKRtOutput : public IKMidiOutput {
public:
    TKRtOutput(const std::string& Client, std::string Full, std::string Name)
        : FFull(std::move(Full)), FName(std::move(Name)) {
        try {
            FPort = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, Client);
        } catch (const std::exception& e) {
            throw EKMidiOutputError(e.what());
        }
    }
    ~TKRtOutput() override {
        try {
            Close();
        } catch (const std::exception&) {
        }
    }

    void Open() override {
        if (FPort->isPortOpen()) return;
        const int number = FindPort(*FPort, FFull, FName);
        if (number < 0) throw EKMidiOutputError("the MIDI output \"" + FName + "\" is no longer there");
        try {
            FPort->openPort(static_cast<unsigned>(number), "zarn out");
        } catch (const std::exception& e) {
            throw EKMidiOutputError(e.what());
        }
    }
    void Close() override {
        if (!FPort || !FPort->isPortOpen()) return;
        try {
            FPort->closePort();
        } catch (const std::exception& e) {
            throw EKMidiOutputError(e.what());
        }
    }
    bool IsOpen() const override { return FPort && FPort->isPortOpen(); }
    void Send(const std::uint8_t* Bytes, std::size_t Length) override {
        if (!IsOpen() || Length == 0) return;
        try {
            FPort->sendMessage(Bytes, Length);
        } catch (const std::exception& e) {
            throw EKMidiOutputError(e.what());
        }
    }

private:
    std::unique_ptr<RtMidiOut> FPort;
    std::string FFull;
    std::string FName;
};

class TKRtMidiBackend : public IKMidiBackend {
public:
    explicit TKRtMidiBackend(std::string Client) : FClient(std::move(Client)) {}

    std::vector<std::string> InputNames() override {
        std::lock_guard<std::mutex> lock(FLock);
        FInputs.clear();
        FInputsFull.clear();
        if (!Reachable()) return {};
        try {
            RtMidiIn port(RtMidi::LINUX_ALSA, FClient);
            FInputs = ListNames(port, &FInputsFull);
        } catch (const std::exception& e) {
            FProblem = std::string("the ALSA sequencer could not be opened: ") + e.what();
        }
        return FInputs;
    }
    std::vector<std::string> OutputNames() override {
        std::lock_guard<std::mutex> lock(FLock);
        FOutputs.clear();
        FOutputsFull.clear();
        if (!Reachable()) return {};
        try {
            RtMidiOut port(RtMidi::LINUX_ALSA, FClient);
            FOutputs = ListNames(port, &FOutputsFull);
        } catch (const std::exception& e) {
            FProblem = std::string("the ALSA sequencer could not be opened: ") + e.what();
        }
        return FOutputs;
    }
    std::string Problem() const override {
        std::lock_guard<std::mutex> lock(FLock);
        return FProblem;
    }
    std::unique_ptr<IKMidiInput> CreateInput(std::int32_t Index) override {
        std::lock_guard<std::mutex> lock(FLock);
        if (Index < 0 || static_cast<std::size_t>(Index) >= FInputs.size())
            throw EKMidiInputError("no MIDI input " + std::to_string(Index));
        const auto i = static_cast<std::size_t>(Index);
        return std::make_unique<TKRtInput>(FClient, FInputsFull[i], FInputs[i]);
    }
    std::unique_ptr<IKMidiOutput> CreateOutput(std::int32_t Index) override {
        std::lock_guard<std::mutex> lock(FLock);
        if (Index < 0 || static_cast<std::size_t>(Index) >= FOutputs.size())
            throw EKMidiOutputError("no MIDI output " + std::to_string(Index));
        const auto i = static_cast<std::size_t>(Index);
        return std::make_unique<TKRtOutput>(FClient, FOutputsFull[i], FOutputs[i]);
    }

private:
    // Without the sequencer device RtMidi would only print ALSA's complaints.
    bool Reachable() {
        if (::access(KSequencerDevice, F_OK) == 0) return true;
        FProblem = std::string("the ALSA sequencer is not available (") + KSequencerDevice + " is missing)";
        return false;
    }

    mutable std::mutex FLock;
    std::string FClient;
    std::string FProblem;
    std::vector<std::string> FInputs, FInputsFull, FOutputs, FOutputsFull;
};

}  // namespace

std::string AlsaPortName(const std::string& Name) {
    std::size_t i = Name.size();
    auto skipDigits = [&] {
        const std::size_t from = i;
        while (i > 0 && std::isdigit(static_cast<unsigned char>(Name[i - 1]))) --i;
        return i < from;
    };
    if (!skipDigits() || i == 0 || Name[i - 1] != ':') return Name;
    --i;
    if (!skipDigits() || i == 0 || Name[i - 1] != ' ') return Name;
    return Name.substr(0, i - 1);
}

std::unique_ptr<IKMidiBackend> CreateRtMidiBackend(const std::string& ClientName) {
    return std::make_unique<TKRtMidiBackend>(ClientName);
}

}  // namespace zarn::midi
