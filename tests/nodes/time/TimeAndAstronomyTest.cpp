// Dates, the time nodes and the sun and moon against the textbook's worked examples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/time/TimeNodes.h"
#include "utils/Astronomy.h"
#include "utils/DateTime.h"
#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn::test {
namespace {

TEST(DateTimeTest, EncodeDecodeAndDayOfWeek) {
    const TKDateParts d = DecodeDate(38273.5);
    EXPECT_EQ(d.Year, 2004);
    EXPECT_EQ(d.Month, 10);
    EXPECT_EQ(d.Day, 13);
    EXPECT_EQ(DecodeTime(38273.5).Hour, 12);
    EXPECT_EQ(DayOfWeek(38273.5), 4);
    EXPECT_EQ(DayOfWeek(0), 7);
    EXPECT_EQ(EncodeDate(1899, 12, 31), 1);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
    EXPECT_EQ(EncodeDateTime({1899, 12, 29}, {12, 0, 0, 0}), -1.5);
    EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
    EXPECT_THROW(EncodeDate(2001, 2, 29), EKError);
    EXPECT_THROW(EncodeDate(2001, 13, 1), EKError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EKError);
    for (double v : {-600000.25, -1.75, 0.0, 1.999, 38273.5377, 2958465.5}) {
        const TKDateParts p = DecodeDate(v);
        const TKTimeParts t = DecodeTime(v);
        EXPECT_NEAR(EncodeDateTime(p, t), v, 1e-8) << v;
    }
    EXPECT_EQ(TimeToText(38273.5), "2004.10.13-12.00.00");
    EXPECT_EQ(TimeToText(0), "not now");
    // The digits written by hand are the pattern's: years of one to five
    // digits, before the year 0, and out of the calendar's range.
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {38273.99999, 1.0 / 86400, -600000.25, -693593.5, -700000.0, 2958465.5, 9e6, -1e7, 1e8,
                     std::nan(""), inf, -inf}) {
        const TKDateParts d = DecodeDate(v);
        const TKTimeParts t = DecodeTime(v);
        EXPECT_EQ(TimeToText(v), Format("%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d", d.Year, d.Month, d.Day, t.Hour,
                                        t.Minute, t.Second))
            << v;
    }
}

// 1992 October 13.0 (the sun's example) and 1992 April 12.0 (the moon's), as date-time values.
constexpr double KSunExample = 33890.0;
constexpr double KMoonExample = 33706.0;

TEST(AstronomyTest, WorkedExamples) {
    EXPECT_NEAR(DateTimeToJulianDay(KSunExample), 2448908.5, 1e-9);
    const TKEquatorial sun = SunEquatorial(2448908.5);
    EXPECT_NEAR(sun.RightAscension, 198.38083, 0.01);
    EXPECT_NEAR(sun.Declination, -7.78507, 0.01);
    const TKEquatorial moon = MoonEquatorial(2448724.5);
    EXPECT_NEAR(moon.RightAscension, 134.688470, 0.01);
    EXPECT_NEAR(moon.Declination, 13.768368, 0.01);
    // Mean sidereal time at Greenwich, 1987 April 10, 0h UT: 13h10m46.3668s.
    EXPECT_NEAR(MeanSiderealTime(2446895.5), 197.693195, 1e-5);
    // The moon's lit fraction on 1992 April 12.0: 0.68.
    EXPECT_NEAR(MoonPhase(KMoonExample), 0.6786, 0.01);
}

TEST(AstronomyTest, HorizontalConventions) {
    // A body on the meridian (hour angle 0) south of the observer: azimuth 0
    // (from the south), elevation 90 - latitude + declination.
    const double jd = 2448908.5;
    TKEquatorial body;
    body.Declination = 10;
    body.RightAscension = MeanSiderealTime(jd) - 20;  // longitude 20 west: on the meridian there
    double elevation = 0, azimuth = 0;
    HorizontalPosition(body, jd, 20, 50, elevation, azimuth);
    EXPECT_NEAR(elevation, 50, 1e-9);
    EXPECT_NEAR(azimuth, 0, 1e-9);
    // Six hours later (west): azimuth between 0 and 180, measured towards the west.
    HorizontalPosition(body, jd, 20 - 90, 50, elevation, azimuth);
    EXPECT_GT(azimuth, 0);
    EXPECT_LT(azimuth, 180);
    // A body north of the zenith gets the +180.
    body.Declination = 80;
    HorizontalPosition(body, jd, 20, 50, elevation, azimuth);
    EXPECT_NEAR(azimuth, 180, 1e-9);
}

using TimeNodesTest = ValueNodeTest;

TEST_F(TimeNodesTest, GregorianSplitAndJoin) {
    TKNode* split = Create("Gregorian (Astronomy Split)");
    Frame();
    SetValues(split, "Time", {38273.5, 1.0});
    EXPECT_EQ(Slices(split, "Year"), (std::vector<double>{2004, 1899}));
    EXPECT_EQ(Slices(split, "DayOfWeek"), (std::vector<double>{4, 1}));
    EXPECT_EQ(Slices(split, "Hour"), (std::vector<double>{12, 0}));
    Frame();
    // Only the second slice changes: the first keeps its outputs.
    auto* time = ValuePin(split, "Time");
    time->SetValueNotify(1, 2.25);
    EXPECT_EQ(Slices(split, "Hour"), (std::vector<double>{12, 6}));
    Frame();

    TKNode* join = Create("Gregorian (Astronomy Join)");
    Set(join, "Year", "1899");
    Set(join, "Month", "12");
    Set(join, "Day", "31");
    EXPECT_EQ(Read(join, "Time"), (std::vector<double>{1}));
    Set(join, "Month", "13");
    Read(join, "Time");
    EXPECT_TRUE(Logged(cmlError, "Invalid argument to date encode"));
}

TEST_F(TimeNodesTest, SunMoonAndText) {
    TKNode* sun = Create("Sun (Astronomy)");
    Set(sun, "Time", "33890");
    Set(sun, "Longitude", "0");
    Set(sun, "Latitude", "0");
    const double elevation = Read1(sun, "Elevation");
    EXPECT_GT(elevation, -90);
    EXPECT_LT(elevation, 90);
    TKNode* moon = Create("Moon (Astronomy)");
    Set(moon, "Time", "33706");
    EXPECT_NEAR(Read1(moon, "Moon Phase"), 0.68, 0.01);
    TKNode* text = Create("TimeToString (String)");
    Set(text, "Time", "0,38273.5");
    Frame();
    EXPECT_EQ(Texts(text, "String"), (std::vector<std::string>{"not now", "2004.10.13-12.00.00"}));
    // Slices of the time before share its text; each keeps its own when the
    // times part again.
    const std::string noon = "2004.10.13-12.00.00", first = "1899.12.31-00.00.00";
    Set(text, "Time", "38273.5,38273.5,38273.5,1,1");
    Frame();
    EXPECT_EQ(Texts(text, "String"), (std::vector<std::string>{noon, noon, noon, first, first}));
    Set(text, "Time", "1,38273.5,38273.5,38273.5,1");
    Frame();
    EXPECT_EQ(Texts(text, "String"), (std::vector<std::string>{first, noon, noon, noon, first}));
}

// Slices of one time share the body's place among the stars, its sidereal
// time and the moon's phase; each slice still gives what it gives alone, times
// changing back and forth.
TEST_F(TimeNodesTest, SunAndMoonSeenFromASpreadOfPlacesAndTimes) {
    using ::testing::ElementsAre;
    using ::testing::NanSensitiveDoubleEq;
    const std::vector<std::string> times = {"33706", "33706", "38273.5", "33706", "nan", "38273.5"};
    const std::vector<std::string> longitudes = {"0", "45", "-120", "10", "0", "170"};
    const std::vector<std::string> latitudes = {"0", "50", "-33", "80", "0", "-10"};
    const auto joined = [](const std::vector<std::string>& Values) {
        std::string text;
        for (const std::string& v : Values) text += (text.empty() ? "" : ",") + v;
        return text;
    };
    for (const char* name : {"Sun (Astronomy)", "Moon (Astronomy)"}) {
        TKNode* many = Create(name);
        Set(many, "Time", joined(times));
        Set(many, "Longitude", joined(longitudes));
        Set(many, "Latitude", joined(latitudes));
        const std::vector<double> elevations = Read(many, "Elevation");
        const std::vector<double> azimuths = Read(many, "Azimuth");
        ASSERT_EQ(elevations.size(), times.size()) << name;
        for (std::size_t i = 0; i < times.size(); ++i) {
            TKNode* one = Create(name);
            Set(one, "Time", times[i]);
            Set(one, "Longitude", longitudes[i]);
            Set(one, "Latitude", latitudes[i]);
            EXPECT_THAT(Read(one, "Elevation"), ElementsAre(NanSensitiveDoubleEq(elevations[i]))) << name << " " << i;
            EXPECT_THAT(Read(one, "Azimuth"), ElementsAre(NanSensitiveDoubleEq(azimuths[i]))) << name << " " << i;
            if (std::string(name) == "Moon (Astronomy)")
                EXPECT_THAT(Read(one, "Moon Phase"), ElementsAre(NanSensitiveDoubleEq(Read(many, "Moon Phase")[i])))
                    << i;
        }
    }
}

}  // namespace
}  // namespace zarn::test
