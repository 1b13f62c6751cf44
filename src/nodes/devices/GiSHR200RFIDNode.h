// "RFID": reads the first twelve bytes (three blocks of four) of a tag held
// to an RFID reader on a serial port and shows them as a string. The reader
// is driven through its vendor library (RfidReaderLib.h) by a worker thread
// that reads the tag continuously; the node copies the latest read once per
// frame.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/RfidReaderLib.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

class TKGiSHR200RFIDThread {
public:
    // Opens the reader on COM(Port) (1-based) and starts reading at once.
    TKGiSHR200RFIDThread(TKRfidReaderLib& Lib, std::int32_t Port);
    // Stops and joins the thread; an opened reader gets its field switched
    // off and is closed.
    ~TKGiSHR200RFIDThread();
    TKGiSHR200RFIDThread(const TKGiSHR200RFIDThread&) = delete;
    TKGiSHR200RFIDThread& operator=(const TKGiSHR200RFIDThread&) = delete;

    // Tells the thread to end after its current step.
    void Terminate();
    bool Terminated();
    // The reader opened.
    bool Opened();
    // The last complete read: twelve bytes, or empty when no tag answered.
    std::string Data();

    static constexpr std::int32_t KBlockCount = 3;
    static constexpr std::int32_t KBlockSize = 4;
    // What the library may write for one block.
    static constexpr std::int32_t KReadSize = 12;

private:
    void Execute();
    // Sleeps Ms milliseconds unless terminated; false when terminated.
    bool Pause(std::int32_t Ms);

    TKRfidReaderLib& FLib;
    // Guards FOpened and FData.
    std::mutex FLock;
    bool FOpened = false;
    std::string FData;
    std::array<std::uint8_t, KBlockCount * KBlockSize> FBuffer{};  // worker only
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FTerminated = false;  // under FWakeLock
    std::thread FThread;
};

class TKGiSHR200RFIDNode : public TKSerialPortNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RFID"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGiSHR200RFIDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void CreateDevicePins() override;

    // Starts a worker on COM(Port + 1); without the library a warning.
    void OpenPort(std::int32_t Port) override;
    void ClosePort() override;
    // Open only while a worker runs on a reader that really opened.
    bool IsPortOpen() override;
    // "Data" := the worker's last read.
    void PollPort() override;

    TKStringPin* DataPin;
    TKValuePin* ConnectedPin;
    TKGiSHR200RFIDThread* Thread = nullptr;

private:
    void FreeThread();
    void ShowConnected(bool Value);
};

}  // namespace zarn
