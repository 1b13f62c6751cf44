// The geometry nodes' units: the vector, quaternion, attractor, grid, line,
// Delaunay and Perlin node classes, registered with the node factory in a
// fixed order. Called from the program's unit table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist; registers Points2Vector (2d),
// Vector2Points (2d), Cartesian (3d), Polar (3d), MovingTriad (3d) and (3d
// Vector), Vector (3d Split) and (3d Join), Normalize (Quaternion) and
// (Quaternion Vector), Normalize (3d) and (3d Vector), Multiply (3d Cross)
// and (3d Dot), Vector (2d Split), (2d Join), (4d Split) and (4d Join).
void InitGeometryNodes();
// Multiply, Slerp, AxisAngle (Set, Set Vector, Get, Get Vector), Euler (Set,
// Set Vector), Rotate (Point, Point Vector), Join, Split (Quaternion), then
// the enumeration "Quaternion Slerp Mode"; the finalization frees it.
void InitQuaternionNodes();
void FinalizeQuaternionNodes();
// Attractor (Value), Attractor (2d), Attractor (Value Self) after publishing
// "Attractor Parameters", and Heading (Animation).
void InitAttractorNodes();
void FinalizeAttractorNodes();
// AspectRatioGridSplit, GridSplit, GridPick (2d).
void InitGridNodes();
// ConnectAll, Connect, ConvexHull, Salesman (2d).
void InitLineNodes();
// "DelaunayMethod" and "DelaunayBorder", then Delaunay (2d Triangle) and Delaunay (2d).
void InitDelaunayNodes();
void FinalizeDelaunayNodes();
// Perlin (3d), Perlin (2d).
void InitPerlinNodes();

}  // namespace zarn
