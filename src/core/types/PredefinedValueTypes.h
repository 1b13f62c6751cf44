// The program's numeric vocabulary: the shared value sub-types nodes pick for
// their value pins, created once by InitValueTypes (before any node unit
// registers its nodes) in this order, which is also the order of their entries
// in "All Value Subtypes". MaxFloat stands for MaxFloatValue (3e300), MaxInt for
// MaxIntValue (1999999).
//
// Worth knowing about some rows:
// - the three "Integer" rows with flags 0x0100 (GValueIntegerMin2Def64,
//   GValueIntegerMin1Def64, GValueIntegerMin0Def100) lack the integer flag:
//   their values show and compare as reals;
// - GValueCardinal reaches 4294967295, beyond the 32-bit signed range; pins hold
//   it exactly as a double;
// - GValueSpeechLanguageID has default 0 below its minimum 1; nothing clamps it;
// - GValueAbsoluteTime defaults to the local date and time the table was built;
// - the IP port copies describe their own default ("... Default is 80") while
//   their DefaultText stays the source's "0".
#pragma once

#include "core/types/ValueSubType.h"

namespace zarn {

extern TKValueSubType* GValueReal;
extern TKValueSubType* GValueRealDef05;
extern TKValueSubType* GValueRealDef01;
extern TKValueSubType* GValueRealDef1;
extern TKValueSubType* GValueRealDefMinus1;
extern TKValueSubType* GValueRealDef100;
extern TKValueSubType* GValuePositiveReal;
extern TKValueSubType* GValuePositiveRealDef05;
extern TKValueSubType* GValuePositiveRealDef1;
extern TKValueSubType* GValuePositiveRealDef10;
extern TKValueSubType* GValueInteger;
extern TKValueSubType* GValueIntegerDef1;
extern TKValueSubType* GValueIntegerDef2;
extern TKValueSubType* GValueIntegerDefMinus1;
extern TKValueSubType* GValueIntegerMin0;
extern TKValueSubType* GValueIntegerMin1;
extern TKValueSubType* GValueIntegerMin1Def2;
extern TKValueSubType* GValueIntegerMin2;
extern TKValueSubType* GValueIntegerMin0Def3;
extern TKValueSubType* GValueIntegerMin0Def4;
extern TKValueSubType* GValueIntegerMin0Def15;
extern TKValueSubType* GValueIntegerMin3Def15;
extern TKValueSubType* GValueIntegerMin0Def30;
extern TKValueSubType* GValueIntegerMin0Def40;
extern TKValueSubType* GValueIntegerMin2Def64;
extern TKValueSubType* GValueIntegerMin1Def64;
extern TKValueSubType* GValueIntegerMin0Def100;
extern TKValueSubType* GValueIntegerMin1Def120;
extern TKValueSubType* GValueIntegerMin1Def500;
extern TKValueSubType* GValueCardinal;
extern TKValueSubType* GValueIntegerMin0Def1;
extern TKValueSubType* GValueInteger0To4;
extern TKValueSubType* GValueInteger0To999;
extern TKValueSubType* GValueInteger0To59;
extern TKValueSubType* GValueInteger0To23;
extern TKValueSubType* GValueInteger0To6;
extern TKValueSubType* GValueInteger1To31;
extern TKValueSubType* GValueInteger1To12;
extern TKValueSubType* GValueInteger5To300;
extern TKValueSubType* GValueInteger1900To9999;
extern TKValueSubType* GValueInteger0To15;
extern TKValueSubType* GValueInteger0To127;
extern TKValueSubType* GValueInteger0To255;
extern TKValueSubType* GValueIntegerMin0Def5000;
extern TKValueSubType* GValueIntegerMin0Alt;
extern TKValueSubType* GValueIntegerMinMinus1;
extern TKValueSubType* GValuePowerOfTwo;
extern TKValueSubType* GValueBoolean;
extern TKValueSubType* GValueBooleanTrue;
extern TKValueSubType* GValueBang;
extern TKValueSubType* GValueNormalized;
extern TKValueSubType* GValueNormalizedHalf;
extern TKValueSubType* GValueNormalizedDef05;
extern TKValueSubType* GValueNormalizedDef1;
extern TKValueSubType* GValueNormalizedMinus1To1Def1;
extern TKValueSubType* GValueNormalizedCentered;
extern TKValueSubType* GValueSymmetricNormalized;
extern TKValueSubType* GValueCyclic;
extern TKValueSubType* GValueCyclicDef05;
extern TKValueSubType* GValueCyclicDef025;
extern TKValueSubType* GValueCyclicCentered;
extern TKValueSubType* GValueAbsoluteTime;
extern TKValueSubType* GValueTimeMin001Def1;
extern TKValueSubType* GValueTime;
extern TKValueSubType* GValueTimeDef1;
extern TKValueSubType* GValueTimeMin30;
extern TKValueSubType* GValueTimeDef300;
extern TKValueSubType* GValueMemoryBytes;
extern TKValueSubType* GValueMemoryKBytes;
extern TKValueSubType* GValueMemoryMBytes;
extern TKValueSubType* GValueBufferSize;
extern TKValueSubType* GValueBaudRateBytes;
extern TKValueSubType* GValueBaudRateKbits;
extern TKValueSubType* GValueBaudRateMbits;
extern TKValueSubType* GValueRadioFrequency;
extern TKValueSubType* GValueAsciiChar;
extern TKValueSubType* GValueIPPort;
extern TKValueSubType* GValueIPPort3306;  // copy of GValueIPPort
extern TKValueSubType* GValueIPPort6667;  // copy of GValueIPPort
extern TKValueSubType* GValueIPPort4444;  // copy of GValueIPPort
extern TKValueSubType* GValueIPPort8080;  // copy of GValueIPPort
extern TKValueSubType* GValueIPPort80;    // copy of GValueIPPort
extern TKValueSubType* GValueFontSize;
extern TKValueSubType* GValueHue;  // copy of GValueCyclic
extern TKValueSubType* GValueFramesPerSecond;
extern TKValueSubType* GValueWavelength;
extern TKValueSubType* GValueLatitude;
extern TKValueSubType* GValueLongitude;
extern TKValueSubType* GValuePosition;
extern TKValueSubType* GValueMainsFrequency;
extern TKValueSubType* GValuePressure;
extern TKValueSubType* GValueTemperature;
extern TKValueSubType* GValueSpeed;
extern TKValueSubType* GValueHumidity;
extern TKValueSubType* GValueRainFall;
extern TKValueSubType* GValueHeightOverNN;
extern TKValueSubType* GValueRelativeToDistance;
extern TKValueSubType* GValueNearPlane;
extern TKValueSubType* GValueFarPlane;
extern TKValueSubType* GValueNearPlaneSigned;
extern TKValueSubType* GValueFarPlaneSigned;
extern TKValueSubType* GValueCompassDirection;  // copy of GValueCyclic
extern TKValueSubType* GValueAudioPanning;      // copy of GValueNormalizedDef05
extern TKValueSubType* GValueToneFrequency;
extern TKValueSubType* GValueAudioFrequency;
extern TKValueSubType* GValueAudioFrequency80To16000;
extern TKValueSubType* GValueSampleRate;
extern TKValueSubType* GValueFrequency0To240;
extern TKValueSubType* GValueVolume;
extern TKValueSubType* GValueVolume60;
extern TKValueSubType* GValueVolume96;
extern TKValueSubType* GValueVolumeDefMinus10;
extern TKValueSubType* GValueVolumeDefMinus24;
extern TKValueSubType* GValueVolumeDef3;
extern TKValueSubType* GValueVolumeGain15;
extern TKValueSubType* GValueTimeUpTo3;
extern TKValueSubType* GValueTimeUpTo20;
extern TKValueSubType* GValueTimeUpTo03;
extern TKValueSubType* GValueTimeUpTo01;
extern TKValueSubType* GValueTimeUpTo3600;
extern TKValueSubType* GValueTimeUpTo60;
extern TKValueSubType* GValueReal01To2;
extern TKValueSubType* GValueFilterBandwidth;
extern TKValueSubType* GValueWindowX;
extern TKValueSubType* GValueWindowY;
extern TKValueSubType* GValueWindowWidth;
extern TKValueSubType* GValueWindowHeight;
extern TKValueSubType* GValueNodeWidth;
extern TKValueSubType* GValueNodeHeight;
extern TKValueSubType* GValueMin;
extern TKValueSubType* GValueMax;
extern TKVector2ValueSubType* GValueRange;
extern TKVector2ValueSubType* GValueVector2;
extern TKVector3ValueSubType* GValueVector3;
extern TKVector3ValueSubType* GValueVector3One;
extern TKVector3ValueSubType* GValueVector3X;
extern TKVector3ValueSubType* GValueVector3Y;
extern TKVector3ValueSubType* GValueVector3Z;
extern TKVector3ValueSubType* GValueVector3Meters;
extern TKVector4ValueSubType* GValueVector4;
extern TKVector4ValueSubType* GValueVector4W1;
extern TKVector4ValueSubType* GValuePlane;
extern TKMatrix4x4ValueSubType* GValueMatrix4x4;
extern TKValueSubType* GValueEpsilon;
extern TKValueSubType* GValueBackBufferCount;
extern TKValueSubType* GValueODEERP;
extern TKValueSubType* GValueODECFM;
extern TKVector3ValueSubType* GValueGravity;
extern TKValueSubType* GValueODESteps;
extern TKValueSubType* GValueODETimeStep;
extern TKValueSubType* GValueODEDensity;
extern TKValueSubType* GValueODEMinFPS;
extern TKValueSubType* GValueTextureSize;
extern TKValueSubType* GValueTextureDepth;
extern TKValueSubType* GValueTextureSizeAuto;
extern TKValueSubType* GValueTextureDepthAuto;
extern TKValueSubType* GValueText3DExtrusion;
extern TKValueSubType* GValueSpeechLanguageID;
extern TKValueSubType* GValueSpeechLanguage1033;
extern TKValueSubType* GValueSpeechLanguage1031;
extern TKValueSubType* GValueSpeechLanguage2057;

// The current local date and time as days since 1899-12-30.
double NowAsDateTime();

// Builds the table (GClock is made sure of first); nothing when it exists.
void InitValueTypes();
// Frees every row, then the catalogue, and clears the globals (finalization, tests).
void FinalizeValueTypes();

}  // namespace zarn
