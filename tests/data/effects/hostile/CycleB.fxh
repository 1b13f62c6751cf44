#include "CycleA.fxh"
float4 FromB;
