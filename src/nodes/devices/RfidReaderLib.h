// The RFID reader's vendor library, as the reader node uses it: seven calls,
// all made from the node's worker thread. The library is optional and lies
// outside the program; where it is not installed, RfidReaderLib() is null and
// the node says so.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

class TKRfidReaderLib {
public:
    virtual ~TKRfidReaderLib() = default;
    // Opens the reader on COM(Port) (1-based) with the given rate and time-out;
    // 0 is success.
    virtual std::int32_t Open(std::int32_t Port, std::int32_t BaudRate, std::int32_t TimeOut) = 0;
    // Switches the reader's field on.
    virtual void RfOn() = 0;
    virtual void SetProtokollTyp(std::int32_t Type) = 0;
    virtual void DefineType(std::int32_t Type) = 0;
    // Reads one four-byte block of the tag into Dest, which must hold Size
    // bytes; -1 when no tag answered.
    virtual std::int32_t ISOReadSingleBlock(std::int32_t Block, std::uint8_t* Dest, std::int32_t Size,
                                            std::int32_t Flags, std::int32_t Option, std::int32_t Count) = 0;
    virtual void RfOff() = 0;
    virtual void Close() = 0;
};

// The library's file name under the program's folder.
extern const char* const KRfidReaderLibFileName;

// The library the reader node uses: the one installed with
// SetRfidReaderLib, else the vendor library loaded once from
// "<folder of the executable>/<KRfidReaderLibFileName>" (never searched for
// elsewhere), else null.
TKRfidReaderLib* RfidReaderLib();
// Replaces the library (not owned; null: back to the vendor library).
void SetRfidReaderLib(TKRfidReaderLib* Lib);

// Loads the vendor library from the absolute path Path; null when the file is
// missing, cannot be loaded or lacks one of the seven calls.
TKRfidReaderLib* LoadRfidReaderLib(const std::string& Path);
// Where the vendor library must lie for an executable in ExeDir.
std::string RfidReaderLibPath(const std::string& ExeDir);

}  // namespace zarn
