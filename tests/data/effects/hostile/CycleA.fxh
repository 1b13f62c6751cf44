#include "CycleB.fxh"
float4 FromA;
