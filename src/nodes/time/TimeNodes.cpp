#include "nodes/time/TimeNodes.h"

#include <utility>

#include "core/types/PredefinedValueTypes.h"
#include "utils/Astronomy.h"
#include "utils/DateTime.h"
#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

namespace {

constexpr const char* KCredits = "own routines after \"Astronomical Algorithms\" (low-accuracy sun and moon)";

// Elevation and Azimuth of slices From..To. Where a body stands among the
// stars depends on the time alone: slices of the time before (places seen at
// one moment, the usual spread) take it over, with the sidereal time, as the
// moon's place takes some 130 sines, and sixteen million of them held a frame
// for minutes.
template <typename B>
void EvaluateHorizontal(TKValuePin* TimePin, TKValuePin* LongitudePin, TKValuePin* LatitudePin,
                        TKValuePin* ElevationPin, TKValuePin* AzimuthPin, std::int32_t From, std::int32_t To,
                        const B& BodyAt) {
    double time = 0, sidereal = 0;
    TKEquatorial body;
    for (std::int32_t i = From; i <= To; ++i) {
        const double t = TimePin->GetValue(i);
        if (i == From || !(t == time)) {
            time = t;
            const double julianDay = DateTimeToJulianDay(t);
            body = BodyAt(julianDay);
            sidereal = MeanSiderealTime(julianDay);
        }
        double elevation = 0, azimuth = 0;
        HorizontalPositionAt(body, sidereal, LongitudePin->GetValue(i), LatitudePin->GetValue(i), elevation, azimuth);
        ElevationPin->SetValue(i, elevation);
        AzimuthPin->SetValue(i, azimuth);
    }
    AzimuthPin->CallRangeUpdated(From, To, true);
    ElevationPin->CallRangeUpdated(From, To, true);
}

}  // namespace

namespace {
// Value's digits, at least Digits of them, before End; answers where they begin.
char* DigitsBefore(char* End, std::int32_t Value, int Digits) {
    for (int n = 0; n < Digits || Value > 0; ++n, Value /= 10) *--End = static_cast<char>('0' + Value % 10);
    return End;
}
}  // namespace

// The digits are written by hand: a text is made for every slice of a
// spread, and the formatter's parsing of its pattern took most of a frame.
std::string_view TimeToText(double Time, TKTimeText& Buffer) {
    if (Time == 0) return "not now";
    const TKDateParts d = DecodeDate(Time);
    const TKTimeParts t = DecodeTime(Time);
    char* const end = Buffer.data() + Buffer.size();
    char* at = end;
    const std::pair<std::int32_t, char> fields[] = {
        {t.Second, '.'}, {t.Minute, '.'}, {t.Hour, '-'}, {d.Day, '.'}, {d.Month, '.'}};
    for (const auto& [field, separator] : fields) {
        at = DigitsBefore(at, field, 2);
        *--at = separator;
    }
    at = DigitsBefore(at, d.Year < 0 ? -d.Year : d.Year, 4);
    if (d.Year < 0) *--at = '-';
    return {at, static_cast<std::size_t>(end - at)};
}

std::string TimeToText(double Time) {
    TKTimeText buffer;
    return std::string(TimeToText(Time, buffer));
}

// --- CurrentTime ----------------------------------------------------------------------------

void TKTimeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Gets the current time in the current time zone");
    Info.Bugs = "Implement option for getting GMT time";
}

TKTimeNode::TKTimeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    CurrentTimePin = TKValuePin::New(this, "Current Time", ZK_PIN_METHOD(this, TKTimeNode, EvaluateOutput),
                                     cmpdOutput, GValueAbsoluteTime, cmpsmSingle);
}

void TKTimeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    CurrentTimePin->SetValue(0, NowAsDateTime());
    CurrentTimePin->CallRangeUpdated(From, To, true);
}

// --- Gregorian (Astronomy Split) ------------------------------------------------------------

void TKGregorianNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "splits a date value into separate values by the gregorian calendar",
                      "Split");
    Info.Bugs = "check issues with dates before 1899";
}

TKGregorianNode::TKGregorianNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGregorianNode, EvaluateOutput);
    TimePin = TKDiffValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueAbsoluteTime);
    MillisecondPin = TKValuePin::New(this, "Millisecond", evaluate, cmpdOutput, GValueInteger0To999);
    SecondPin = TKValuePin::New(this, "Second", evaluate, cmpdOutput, GValueInteger0To59);
    MinutePin = TKValuePin::New(this, "Minute", evaluate, cmpdOutput, GValueInteger0To59);
    HourPin = TKValuePin::New(this, "Hour", evaluate, cmpdOutput, GValueInteger0To23);
    DayOfWeekPin = TKValuePin::New(this, "DayOfWeek", evaluate, cmpdOutput, GValueInteger0To6);
    DayPin = TKValuePin::New(this, "Day", evaluate, cmpdOutput, GValueInteger1To31);
    MonthPin = TKValuePin::New(this, "Month", evaluate, cmpdOutput, GValueInteger1To12);
    YearPin = TKValuePin::New(this, "Year", evaluate, cmpdOutput, GValueInteger1900To9999);
}

void TKGregorianNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->GetSliceCount();
    for (std::int32_t i = From; i <= To; ++i) {
        if (!TimePin->IsSliceChanged(i)) continue;
        const double time = TimePin->GetValue(i);
        const TKDateParts d = DecodeDate(time);
        const TKTimeParts t = DecodeTime(time);
        YearPin->SetValue(i, d.Year);
        MonthPin->SetValue(i, d.Month);
        DayPin->SetValue(i, d.Day);
        HourPin->SetValue(i, t.Hour);
        MinutePin->SetValue(i, t.Minute);
        SecondPin->SetValue(i, t.Second);
        MillisecondPin->SetValue(i, t.Millisecond);
        DayOfWeekPin->SetValue(i, DayOfWeek(time));
    }
    OutputsRangeUpdated(From, To);
}

// --- Gregorian (Astronomy Join) -------------------------------------------------------------

void TKGregorianJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "encodes separate values to a date value by the gregorian calendar",
                      "Join");
    Info.Bugs = "check issues with dates before 1899";
}

TKGregorianJoinNode::TKGregorianJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    MillisecondPin = TKValuePin::New(this, "Millisecond", TKPinMethod(), cmpdInput, GValueInteger0To999);
    SecondPin = TKValuePin::New(this, "Second", TKPinMethod(), cmpdInput, GValueInteger0To59);
    MinutePin = TKValuePin::New(this, "Minute", TKPinMethod(), cmpdInput, GValueInteger0To59);
    HourPin = TKValuePin::New(this, "Hour", TKPinMethod(), cmpdInput, GValueInteger0To23);
    DayPin = TKValuePin::New(this, "Day", TKPinMethod(), cmpdInput, GValueInteger1To31);
    MonthPin = TKValuePin::New(this, "Month", TKPinMethod(), cmpdInput, GValueInteger1To12);
    YearPin = TKValuePin::New(this, "Year", TKPinMethod(), cmpdInput, GValueInteger1900To9999);
    TimePin = TKValuePin::New(this, "Time", ZK_PIN_METHOD(this, TKGregorianJoinNode, EvaluateOutput),
                              cmpdOutput, GValueAbsoluteTime);
}

void TKGregorianJoinNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = TimePin->WriteData();
    // Each slice on its own: an invalid date keeps its slice's value and the
    // first one's reason is logged. (The first invalid date ended the loop,
    // and every valid date after it kept a value of frames before.)
    std::string error;
    for (std::int32_t i = From; i <= To; ++i) {
        try {
            out[i] = EncodeDateTime({YearPin->GetInteger(i), MonthPin->GetInteger(i), DayPin->GetInteger(i)},
                                    {HourPin->GetInteger(i), MinutePin->GetInteger(i),
                                     SecondPin->GetInteger(i), MillisecondPin->GetInteger(i)});
        } catch (const EKError& e) {
            if (error.empty()) error = e.what();
        }
    }
    if (!error.empty()) {
        const TKFormatArg message[] = {error.c_str()};
        Log("%s", message, cmlError);
    }
    TimePin->CallRangeUpdated(From, To, true);
}

// --- Moon and Sun ---------------------------------------------------------------------------

void TKMoonNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Calculates the horizontal coordinates of the moon at a given time and place.");
    Info.Credits = KCredits;
}

TKMoonNode::TKMoonNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod position = ZK_PIN_METHOD(this, TKMoonNode, EvaluatePosition);
    TimePin = TKValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueAbsoluteTime);
    LatitudePin = TKValuePin::New(this, "Latitude", TKPinMethod(), cmpdInput, GValueLatitude);
    LongitudePin = TKValuePin::New(this, "Longitude", TKPinMethod(), cmpdInput, GValueLongitude);
    PhasePin = TKValuePin::New(this, "Moon Phase", ZK_PIN_METHOD(this, TKMoonNode, EvaluatePhase), cmpdOutput,
                               GValueNormalized);
    AzimuthPin = TKValuePin::New(this, "Azimuth", position, cmpdOutput, GValueLatitude);
    ElevationPin = TKValuePin::New(this, "Elevation", position, cmpdOutput, GValueLongitude);
}

void TKMoonNode::EvaluatePhase(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = PhasePin->WriteData();
    // The phase of the time before (one moment, the usual spread) is taken over.
    double time = 0, phase = 0;
    for (std::int32_t i = From; i <= To; ++i) {
        const double t = TimePin->GetValue(i);
        if (i == From || !(t == time)) {
            time = t;
            phase = MoonPhase(t);
        }
        out[i] = phase;
    }
    PhasePin->CallRangeUpdated(From, To, true);
}

void TKMoonNode::EvaluatePosition(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    ElevationPin->GetSliceCount();
    EvaluateHorizontal(TimePin, LongitudePin, LatitudePin, ElevationPin, AzimuthPin, From, To, MoonEquatorial);
}

void TKSunNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Calculates the horizontal coordinates of the sun at a given time and place.");
    Info.Credits = KCredits;
}

TKSunNode::TKSunNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod position = ZK_PIN_METHOD(this, TKSunNode, EvaluatePosition);
    TimePin = TKValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueAbsoluteTime);
    LatitudePin = TKValuePin::New(this, "Latitude", TKPinMethod(), cmpdInput, GValueLatitude);
    LongitudePin = TKValuePin::New(this, "Longitude", TKPinMethod(), cmpdInput, GValueLongitude);
    AzimuthPin = TKValuePin::New(this, "Azimuth", position, cmpdOutput, GValueLatitude);
    ElevationPin = TKValuePin::New(this, "Elevation", position, cmpdOutput, GValueLongitude);
}

void TKSunNode::EvaluatePosition(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    ElevationPin->GetSliceCount();
    EvaluateHorizontal(TimePin, LongitudePin, LatitudePin, ElevationPin, AzimuthPin, From, To, SunEquatorial);
}

// --- TimeToString ---------------------------------------------------------------------------

void TKTimeToStringNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Converts a time value (for example 38273.5377d) into a string. Use with the \"CurrentTime\" Node.");
    Info.Bugs = "Implement more formatting options";
}

TKTimeToStringNode::TKTimeToStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TimePin = TKValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueAbsoluteTime);
    StringPin = TKStringPin::New(this, "String", ZK_PIN_METHOD(this, TKTimeToStringNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

void TKTimeToStringNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    TKTimeText buffer;
    for (std::int32_t i = From; i <= To; ++i) {
        const double time = TimePin->GetValue(i);
        // A slice of the time before shares its text: a spread of one moment
        // holds one text, not one for each slice.
        if (i > From && time == TimePin->GetValue(i - 1))
            StringPin->SetString(i, StringPin->GetSharedString(i - 1));
        else
            StringPin->SetString(i, TimeToText(time, buffer));
    }
    StringPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
