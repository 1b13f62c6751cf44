// The one physics world of the process (GODEWorld) on the Open Dynamics
// Engine: a world, a hash space of the geoms on a body and one of the geoms
// without (which never collide with each other), and a contact group
// emptied after every step. It steps with a fixed time step, as many steps
// per frame as keep simulated time level with the frame clock, within a
// real-time budget of 1 / Min FPS seconds; collisions make bouncing contacts.
// Without a World node, or with it disabled, nothing moves.
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <vector>

namespace zarn {

class TKODENode;

enum TKSolverMethod : std::uint8_t { sQuickStep, sFast1, sStep };

// What enables the world: the World node answers it.
class IKODEEnabledQuery {
public:
    virtual ~IKODEEnabledQuery() = default;
    virtual bool WorldEnabled() = 0;
};

class TKODEWorld {
public:
    static constexpr int MaxContacts = 12;

    TKODEWorld();
    ~TKODEWorld();
    TKODEWorld(const TKODEWorld&) = delete;
    TKODEWorld& operator=(const TKODEWorld&) = delete;

    void Register(TKODENode* Node);
    void Unregister(TKODENode* Node);
    // At most once a frame: read the nodes' inputs, step, write their outputs.
    void Step();

    // Gives geom G the body B (or none) and moves it to the space of its kind.
    void SetGeomBody(dGeomID G, dBodyID B);

    dWorldID World = nullptr;
    // The geoms on a body, which collide with each other and with the
    // geoms of StaticSpace; the geoms without a body, made there, only with
    // those: millions of boxes at one spot made a pair of every two of them
    // for each step.
    dSpaceID Space = nullptr;
    dSpaceID StaticSpace = nullptr;
    dJointGroupID Contacts = nullptr;
    std::vector<TKODENode*> Nodes;
    std::int64_t FrameStamp = -1;
    std::int32_t Steps = 20;
    double TimeStep = 0.01;
    std::int32_t SolverMethod = sQuickStep;
    std::int32_t MinFPS = 0;
    double SimulatedTime = 0;
    bool Enabled = false;
    bool DisableStill = false;
    bool CaughtUp = true;
    IKODEEnabledQuery* EnabledQuery = nullptr;
    // Engine steps taken since the world was made, and the pairs of geoms
    // the engine offered for a contact in them.
    std::int64_t StepCount = 0;
    std::int64_t PairCount = 0;

private:
    static void NearCallback(void* Data, dGeomID O1, dGeomID O2);
    bool FWarnedFast1 = false;
};

// Created by the physics unit, freed by its finalization.
extern TKODEWorld* GODEWorld;

}  // namespace zarn

#include "utils/TypeUtils.h"
ZK_ENUM_NAMES(zarn::TKSolverMethod, "sQuickStep", "sFast1", "sStep");
