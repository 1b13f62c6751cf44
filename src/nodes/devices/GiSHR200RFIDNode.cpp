#include "nodes/devices/GiSHR200RFIDNode.h"

#include <chrono>
#include <cstring>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/ThreadGuard.h"

namespace zarn {

// ---------------------------------------------------------------------------
// The worker

TKGiSHR200RFIDThread::TKGiSHR200RFIDThread(TKRfidReaderLib& Lib, std::int32_t Port) : FLib(Lib) {
    const bool opened = FLib.Open(Port, 38400, 10000) == 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FOpened = opened;
    }
    FThread = std::thread([this] { RunGuarded("RFID reader", [this] { Execute(); }); });
}

TKGiSHR200RFIDThread::~TKGiSHR200RFIDThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
    // A reader that failed to open was closed by the thread itself.
    if (Opened()) {
        FLib.RfOff();
        FLib.Close();
    }
}

void TKGiSHR200RFIDThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FWakeLock);
        FTerminated = true;
    }
    FWake.notify_all();
}

bool TKGiSHR200RFIDThread::Terminated() {
    std::lock_guard<std::mutex> lock(FWakeLock);
    return FTerminated;
}

bool TKGiSHR200RFIDThread::Opened() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOpened;
}

std::string TKGiSHR200RFIDThread::Data() {
    std::lock_guard<std::mutex> lock(FLock);
    return FData;
}

bool TKGiSHR200RFIDThread::Pause(std::int32_t Ms) {
    std::unique_lock<std::mutex> lock(FWakeLock);
    return !FWake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FTerminated; });
}

void TKGiSHR200RFIDThread::Execute() {
    if (!Opened()) {
        FLib.RfOff();
        FLib.Close();
        return;
    }
    FLib.RfOn();
    FLib.SetProtokollTyp(3);
    FLib.DefineType(192);
    while (!Terminated()) {
        FBuffer.fill(0);
        std::int32_t failed = 0;
        for (std::int32_t block = 0; block < KBlockCount; ++block) {
            // The library may write the whole size it is given: each block
            // goes through a scratch of that size, of which four bytes count.
            std::uint8_t scratch[KReadSize] = {};
            if (FLib.ISOReadSingleBlock(block, scratch, KReadSize, 0, 0, 1) == -1)
                ++failed;
            else
                std::memcpy(FBuffer.data() + block * KBlockSize, scratch, KBlockSize);
            if (!Pause(1)) return;
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (failed == KBlockCount)
                FData.clear();
            else if (failed == 0)
                FData.assign(reinterpret_cast<const char*>(FBuffer.data()), FBuffer.size());
            // Some blocks failed (a tag coming or going): the last read stays.
        }
        if (!Pause(20)) return;
    }
}

// ---------------------------------------------------------------------------
// The node

void TKGiSHR200RFIDNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "RDIF Tag Reader connected to Serial Port", "GiS-TS-HR200");
}

TKGiSHR200RFIDNode::TKGiSHR200RFIDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialPortNode(Class, ParentPatch, NodeId) {
    TKGiSHR200RFIDNode::CreateDevicePins();
}

void TKGiSHR200RFIDNode::CreateDevicePins() {
    DataPin = TKStringPin::New(this, "Data", TKPinMethod(), cmpdOutput, StringTypeLib()->Multiline, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "Connected", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
}

void TKGiSHR200RFIDNode::Destroy() {
    TKSerialPortNode::Destroy();
    // A worker on a reader that failed to open counts as closed; it goes too.
    FreeThread();
}

void TKGiSHR200RFIDNode::OpenPort(std::int32_t Port) {
    FreeThread();
    TKRfidReaderLib* lib = RfidReaderLib();
    if (lib == nullptr) {
        LogWarningFmt("Device Driver DLL %s not found in application directory", KRfidReaderLibFileName);
        ShowConnected(false);
        return;
    }
    Thread = new TKGiSHR200RFIDThread(*lib, Port + 1);
    ShowConnected(Thread->Opened());
}

void TKGiSHR200RFIDNode::ClosePort() {
    FreeThread();
    ShowConnected(false);
}

bool TKGiSHR200RFIDNode::IsPortOpen() { return Thread && !Thread->Terminated() && Thread->Opened(); }

void TKGiSHR200RFIDNode::PollPort() {
    const std::string data = Thread->Data();
    const bool changed = DataPin->GetString(0) != data;
    DataPin->SetString(0, data);
    DataPin->SetEvaluated(changed);
}

void TKGiSHR200RFIDNode::FreeThread() {
    delete Thread;
    Thread = nullptr;
}

void TKGiSHR200RFIDNode::ShowConnected(bool Value) {
    const double v = Value ? 1 : 0;
    const bool changed = ConnectedPin->GetValue(0) != v;
    ConnectedPin->SetValue(0, v);
    ConnectedPin->SetEvaluated(changed);
}

}  // namespace zarn
