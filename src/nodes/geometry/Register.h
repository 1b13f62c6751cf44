// The geometry nodes' unit: registers the vector node classes with the node
// factory, in a fixed order. Called from the program's unit table; nothing
// registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; registers Points2Vector (2d),
// Vector2Points (2d), Cartesian (3d), Polar (3d), MovingTriad (3d) and (3d
// Vector), Vector (3d Split) and (3d Join), Normalize (Quaternion) and
// (Quaternion Vector), Normalize (3d) and (3d Vector), Multiply (3d Cross)
// and (3d Dot), Vector (2d Split), (2d Join), (4d Split) and (4d Join).
void InitGeometryNodes();

}  // namespace zarn
