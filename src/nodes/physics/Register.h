// The physics nodes' unit: the one physics world, then the node classes.
// Called from the program's unit table.
#pragma once

namespace zarn {

// Starts the engine, creates GODEWorld, publishes "SolverMethod" and the geom
// node sub-types, then registers World, Body, Box, Sphere, Cylinder, CCylinder
// and Plane (ODE). The finalization frees them in reverse.
void InitPhysicsNodes();
void FinalizePhysicsNodes();

}  // namespace zarn
