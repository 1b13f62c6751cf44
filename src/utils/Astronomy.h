// Positions of the sun and the moon after the low-accuracy methods of the
// standard astronomical-algorithms textbook: the sun's geometric position
// with aberration and nutation in longitude approximated, the moon from the
// main periodic terms of its longitude, latitude and distance, the
// illuminated fraction of the moon's disc, and the mean sidereal time at
// Greenwich.
//
// Conventions of the callers, kept as they are: Time is a date-time value
// (days since 1899-12-30) taken as Universal Time without any time-zone
// correction; longitudes are positive to the WEST; azimuths are measured from
// the south towards the west (range -90 .. 270).
#pragma once

namespace zarn {

struct TKEquatorial {
    double RightAscension = 0;  // degrees 0 .. 360
    double Declination = 0;     // degrees
};

double DateTimeToJulianDay(double Time);
// Degrees 0 .. 360.
double MeanSiderealTime(double JulianDay);
TKEquatorial SunEquatorial(double JulianDay);
TKEquatorial MoonEquatorial(double JulianDay);
// The lit fraction of the moon's disc: 0 new moon .. 1 full moon.
double MoonPhase(double Time);
// Horizontal coordinates in degrees of a body at the place and time.
void HorizontalPosition(const TKEquatorial& Body, double JulianDay, double Longitude, double Latitude,
                        double& Elevation, double& Azimuth);
// The same with the time's MeanSiderealTime given, which the places of one
// moment share.
void HorizontalPositionAt(const TKEquatorial& Body, double SiderealTime, double Longitude, double Latitude,
                          double& Elevation, double& Azimuth);

}  // namespace zarn
