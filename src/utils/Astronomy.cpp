#include "utils/Astronomy.h"

#include <cmath>

namespace zarn {

namespace {

constexpr double KDeg = 3.14159265358979323846 / 180.0;

double Reduce(double Degrees) {
    const double r = std::fmod(Degrees, 360.0);
    return r < 0 ? r + 360.0 : r;
}
double SinD(double d) { return std::sin(d * KDeg); }
double CosD(double d) { return std::cos(d * KDeg); }

double Centuries(double JulianDay) { return (JulianDay - 2451545.0) / 36525.0; }

// The mean obliquity of the ecliptic (degrees).
double MeanObliquity(double T) {
    return 23.0 + 26.0 / 60.0 + 21.448 / 3600.0 - (46.8150 * T + 0.00059 * T * T - 0.001813 * T * T * T) / 3600.0;
}

TKEquatorial EclipticToEquatorial(double Lambda, double Beta, double Epsilon) {
    TKEquatorial e;
    e.RightAscension =
        Reduce(std::atan2(SinD(Lambda) * CosD(Epsilon) - std::tan(Beta * KDeg) * SinD(Epsilon), CosD(Lambda)) / KDeg);
    e.Declination = std::asin(SinD(Beta) * CosD(Epsilon) + CosD(Beta) * SinD(Epsilon) * SinD(Lambda)) / KDeg;
    return e;
}

// The fundamental arguments of the moon (degrees).
struct TMoonArguments {
    double L, D, M, Mp, F, E;
};

TMoonArguments MoonArguments(double T) {
    TMoonArguments a;
    a.L = Reduce(218.3164477 + 481267.88123421 * T - 0.0015786 * T * T + T * T * T / 538841.0 -
                 T * T * T * T / 65194000.0);
    a.D = Reduce(297.8501921 + 445267.1114034 * T - 0.0018819 * T * T + T * T * T / 545868.0 -
                 T * T * T * T / 113065000.0);
    a.M = Reduce(357.5291092 + 35999.0502909 * T - 0.0001536 * T * T + T * T * T / 24490000.0);
    a.Mp = Reduce(134.9633964 + 477198.8675055 * T + 0.0087414 * T * T + T * T * T / 69699.0 -
                  T * T * T * T / 14712000.0);
    a.F = Reduce(93.2720950 + 483202.0175233 * T - 0.0036539 * T * T - T * T * T / 3526000.0 +
                 T * T * T * T / 863310000.0);
    a.E = 1.0 - 0.002516 * T - 0.0000074 * T * T;
    return a;
}

// The periodic terms of the moon's longitude (1e-6 degree) and distance
// (1e-3 km): multiples of D, M, M', F.
struct TLongitudeTerm {
    signed char D, M, Mp, F;
    double L, R;
};
constexpr TLongitudeTerm KLongitudeTerms[] = {
    {0, 0, 1, 0, 6288774, -20905355}, {2, 0, -1, 0, 1274027, -3699111}, {2, 0, 0, 0, 658314, -2955968},
    {0, 0, 2, 0, 213618, -569925},    {0, 1, 0, 0, -185116, 48888},     {0, 0, 0, 2, -114332, -3149},
    {2, 0, -2, 0, 58793, 246158},     {2, -1, -1, 0, 57066, -152138},   {2, 0, 1, 0, 53322, -170733},
    {2, -1, 0, 0, 45758, -204586},    {0, 1, -1, 0, -40923, -129620},   {1, 0, 0, 0, -34720, 108743},
    {0, 1, 1, 0, -30383, 104755},     {2, 0, 0, -2, 15327, 10321},      {0, 0, 1, 2, -12528, 0},
    {0, 0, 1, -2, 10980, 79661},      {4, 0, -1, 0, 10675, -34782},     {0, 0, 3, 0, 10034, -23210},
    {4, 0, -2, 0, 8548, -21636},      {2, 1, -1, 0, -7888, 24208},      {2, 1, 0, 0, -6766, 30824},
    {1, 0, -1, 0, -5163, -8379},      {1, 1, 0, 0, 4987, -16675},       {2, -1, 1, 0, 4036, -12831},
    {2, 0, 2, 0, 3994, -10445},       {4, 0, 0, 0, 3861, -11650},       {2, 0, -3, 0, 3665, 14403},
    {0, 1, -2, 0, -2689, -7003},      {2, 0, -1, 2, -2602, 0},          {2, -1, -2, 0, 2390, 10056},
    {1, 0, 1, 0, -2348, 6322},        {2, -2, 0, 0, 2236, -9884},       {0, 1, 2, 0, -2120, 5751},
    {0, 2, 0, 0, -2069, 0},           {2, -2, -1, 0, 2048, -4950},      {2, 0, 1, -2, -1773, 4130},
    {2, 0, 0, 2, -1595, 0},           {4, -1, -1, 0, 1215, -3958},      {0, 0, 2, 2, -1110, 0},
    {3, 0, -1, 0, -892, 3258},        {2, 1, 1, 0, -810, 2616},         {4, -1, -2, 0, 759, -1897},
    {0, 2, -1, 0, -713, -2117},       {2, 2, -1, 0, -700, 2354},        {2, 1, -2, 0, 691, 0},
    {2, -1, 0, -2, 596, 0},           {4, 0, 1, 0, 549, -1423},         {0, 0, 4, 0, 537, -1117},
    {4, -1, 0, 0, 520, -1571},        {1, 0, -2, 0, -487, -1739},       {2, 1, 0, -2, -399, 0},
    {0, 0, 2, -2, -381, -4421},       {1, 1, 1, 0, 351, 0},             {3, 0, -2, 0, -340, 0},
    {4, 0, -3, 0, 330, 0},            {2, -1, 2, 0, 327, 0},            {0, 2, 1, 0, -323, 1165},
    {1, 1, -1, 0, 299, 0},            {2, 0, 3, 0, 294, 0},             {2, 0, -1, -2, 0, 8752},
};

// The periodic terms of the moon's latitude (1e-6 degree).
struct TLatitudeTerm {
    signed char D, M, Mp, F;
    double B;
};
constexpr TLatitudeTerm KLatitudeTerms[] = {
    {0, 0, 0, 1, 5128122}, {0, 0, 1, 1, 280602}, {0, 0, 1, -1, 277693}, {2, 0, 0, -1, 173237},
    {2, 0, -1, 1, 55413},  {2, 0, -1, -1, 46271}, {2, 0, 0, 1, 32573},  {0, 0, 2, 1, 17198},
    {2, 0, 1, -1, 9266},   {0, 0, 2, -1, 8822},   {2, -1, 0, -1, 8216}, {2, 0, -2, -1, 4324},
    {2, 0, 1, 1, 4200},    {2, 1, 0, -1, -3359},  {2, -1, -1, 1, 2463}, {2, -1, 0, 1, 2211},
    {2, -1, -1, -1, 2065}, {0, 1, -1, -1, -1870}, {4, 0, -1, -1, 1828}, {0, 1, 0, 1, -1794},
    {0, 0, 0, 3, -1749},   {0, 1, -1, 1, -1565},  {1, 0, 0, 1, -1491},  {0, 1, 1, 1, -1475},
    {0, 1, 1, -1, -1410},  {0, 1, 0, -1, -1344},  {1, 0, 0, -1, -1335}, {0, 0, 3, 1, 1107},
    {4, 0, 0, -1, 1021},   {4, 0, -1, 1, 833},    {0, 0, 1, -3, 777},   {4, 0, -2, 1, 671},
    {2, 0, 0, -3, 607},    {2, 0, 2, -1, 596},    {2, -1, 1, -1, 491},  {2, 0, -2, 1, -451},
    {0, 0, 3, -1, 439},    {2, 0, 2, 1, 422},     {2, 0, -3, -1, 421},  {2, 1, -1, 1, -366},
    {2, 1, 0, 1, -351},    {4, 0, 0, 1, 331},     {2, -1, 1, 1, 315},   {2, -2, 0, -1, 302},
    {0, 0, 1, 3, -283},    {2, 1, 1, -1, -229},   {1, 1, 0, -1, 223},   {1, 1, 0, 1, 223},
    {0, 1, -2, -1, -220},  {2, 1, -1, -1, -220},  {1, 0, 1, 1, -185},   {2, -1, -2, -1, 181},
    {0, 1, 2, 1, -177},    {4, 0, -2, -1, 176},   {4, -1, -1, -1, 166}, {1, 0, 1, -1, -164},
    {4, 0, 1, -1, 132},    {1, 0, -1, -1, -119},  {4, -1, 0, -1, 115},  {2, -2, 0, 1, 107},
};

double EccentricityFactor(int M, double E) {
    const int m = M < 0 ? -M : M;
    return m == 1 ? E : (m == 2 ? E * E : 1.0);
}

// Nutation in longitude and in obliquity (degrees), from the two largest terms.
void Nutation(double T, double& Psi, double& Epsilon) {
    const double omega = 125.04452 - 1934.136261 * T;
    const double ls = 280.4665 + 36000.7698 * T;
    const double lm = 218.3165 + 481267.8813 * T;
    Psi = (-17.20 * SinD(omega) - 1.32 * SinD(2 * ls) - 0.23 * SinD(2 * lm) + 0.21 * SinD(2 * omega)) / 3600.0;
    Epsilon = (9.20 * CosD(omega) + 0.57 * CosD(2 * ls) + 0.10 * CosD(2 * lm) - 0.09 * CosD(2 * omega)) / 3600.0;
}

}  // namespace

double DateTimeToJulianDay(double Time) { return Time + 2415018.5; }

double MeanSiderealTime(double JulianDay) {
    const double T = Centuries(JulianDay);
    return Reduce(280.46061837 + 360.98564736629 * (JulianDay - 2451545.0) + 0.000387933 * T * T -
                  T * T * T / 38710000.0);
}

TKEquatorial SunEquatorial(double JulianDay) {
    const double T = Centuries(JulianDay);
    const double L0 = 280.46646 + 36000.76983 * T + 0.0003032 * T * T;
    const double M = 357.52911 + 35999.05029 * T - 0.0001537 * T * T;
    const double C = (1.914602 - 0.004817 * T - 0.000014 * T * T) * SinD(M) + (0.019993 - 0.000101 * T) * SinD(2 * M) +
                     0.000289 * SinD(3 * M);
    const double omega = 125.04 - 1934.136 * T;
    const double lambda = L0 + C - 0.00569 - 0.00478 * SinD(omega);
    const double epsilon = MeanObliquity(T) + 0.00256 * CosD(omega);
    TKEquatorial e;
    e.RightAscension = Reduce(std::atan2(CosD(epsilon) * SinD(lambda), CosD(lambda)) / KDeg);
    e.Declination = std::asin(SinD(epsilon) * SinD(lambda)) / KDeg;
    return e;
}

TKEquatorial MoonEquatorial(double JulianDay) {
    const double T = Centuries(JulianDay);
    const TMoonArguments a = MoonArguments(T);
    const double A1 = 119.75 + 131.849 * T, A2 = 53.09 + 479264.290 * T, A3 = 313.45 + 481266.484 * T;
    double sl = 0, sb = 0;
    for (const TLongitudeTerm& t : KLongitudeTerms)
        sl += t.L * EccentricityFactor(t.M, a.E) * SinD(t.D * a.D + t.M * a.M + t.Mp * a.Mp + t.F * a.F);
    for (const TLatitudeTerm& t : KLatitudeTerms)
        sb += t.B * EccentricityFactor(t.M, a.E) * SinD(t.D * a.D + t.M * a.M + t.Mp * a.Mp + t.F * a.F);
    sl += 3958 * SinD(A1) + 1962 * SinD(a.L - a.F) + 318 * SinD(A2);
    sb += -2235 * SinD(a.L) + 382 * SinD(A3) + 175 * SinD(A1 - a.F) + 175 * SinD(A1 + a.F) + 127 * SinD(a.L - a.Mp) -
          115 * SinD(a.L + a.Mp);
    double psi = 0, deps = 0;
    Nutation(T, psi, deps);
    const double lambda = a.L + sl / 1e6 + psi;
    const double beta = sb / 1e6;
    return EclipticToEquatorial(lambda, beta, MeanObliquity(T) + deps);
}

double MoonPhase(double Time) {
    const double T = Centuries(DateTimeToJulianDay(Time));
    const TMoonArguments a = MoonArguments(T);
    const double i = 180.0 - a.D - 6.289 * SinD(a.Mp) + 2.100 * SinD(a.M) - 1.274 * SinD(2 * a.D - a.Mp) -
                     0.658 * SinD(2 * a.D) - 0.214 * SinD(2 * a.Mp) - 0.110 * SinD(a.D);
    return (1.0 + CosD(i)) / 2.0;
}

void HorizontalPosition(const TKEquatorial& Body, double JulianDay, double Longitude, double Latitude,
                        double& Elevation, double& Azimuth) {
    HorizontalPositionAt(Body, MeanSiderealTime(JulianDay), Longitude, Latitude, Elevation, Azimuth);
}

void HorizontalPositionAt(const TKEquatorial& Body, double SiderealTime, double Longitude, double Latitude,
                          double& Elevation, double& Azimuth) {
    const double H = SiderealTime - Body.RightAscension - Longitude;
    Elevation = std::asin(SinD(Latitude) * SinD(Body.Declination) + CosD(Latitude) * CosD(Body.Declination) * CosD(H)) /
                KDeg;
    const double denominator = CosD(H) * SinD(Latitude) - std::tan(Body.Declination * KDeg) * CosD(Latitude);
    Azimuth = std::atan(SinD(H) / denominator) / KDeg;
    if (denominator < 0) Azimuth += 180.0;
}

}  // namespace zarn
