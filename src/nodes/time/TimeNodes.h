// Time and astronomy: the current local time, Gregorian dates taken apart and
// put together, the positions of the sun and the moon, the moon's phase, and a
// time as text. Times are date-time values (days since 1899-12-30); the
// astronomy takes them as Universal Time, longitudes positive to the west and
// azimuths from the south (see utils/Astronomy.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKTimeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CurrentTime"; }
    static std::string GetCategory(const TKNodeClass&) { return "Astronomy"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTimeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* CurrentTimePin;
};

class TKGregorianNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Gregorian"; }
    static std::string GetCategory(const TKNodeClass&) { return "Astronomy"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGregorianNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* TimePin;
    TKValuePin* MillisecondPin;
    TKValuePin* SecondPin;
    TKValuePin* MinutePin;
    TKValuePin* HourPin;
    TKValuePin* DayOfWeekPin;
    TKValuePin* DayPin;
    TKValuePin* MonthPin;
    TKValuePin* YearPin;
};

class TKGregorianJoinNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Gregorian"; }
    static std::string GetCategory(const TKNodeClass&) { return "Astronomy"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGregorianJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* MillisecondPin;
    TKValuePin* SecondPin;
    TKValuePin* MinutePin;
    TKValuePin* HourPin;
    TKValuePin* DayPin;
    TKValuePin* MonthPin;
    TKValuePin* YearPin;
    TKValuePin* TimePin;
};

// What the position of a body in the sky costs for one slice in a frame (a
// series of some hundred sines and cosines), held against the storage limit
// as a draw's share is: sixteen million slices of the moon held a frame for
// twenty seconds.
inline constexpr std::size_t KSliceEphemerisBytes = 4096;

class TKMoonNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Moon"; }
    static std::string GetCategory(const TKNodeClass&) { return "Astronomy"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMoonNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluatePhase(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluatePosition(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::size_t OwnBytesPerSlice() const override { return KSliceEphemerisBytes; }

    TKValuePin* TimePin;
    TKValuePin* LatitudePin;
    TKValuePin* LongitudePin;
    TKValuePin* PhasePin;
    TKValuePin* AzimuthPin;
    TKValuePin* ElevationPin;
};

class TKSunNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sun"; }
    static std::string GetCategory(const TKNodeClass&) { return "Astronomy"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSunNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluatePosition(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::size_t OwnBytesPerSlice() const override { return KSliceEphemerisBytes; }

    TKValuePin* TimePin;
    TKValuePin* LatitudePin;
    TKValuePin* LongitudePin;
    TKValuePin* AzimuthPin;
    TKValuePin* ElevationPin;
};

class TKTimeToStringNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TimeToString"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTimeToStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* TimePin;
    TKStringPin* StringPin;
};

// "2004.10.13-12.00.00"; "not now" for 0.
std::string TimeToText(double Time);
// The same text written into Buffer (or a constant).
using TKTimeText = std::array<char, 32>;
std::string_view TimeToText(double Time, TKTimeText& Buffer);

}  // namespace zarn
