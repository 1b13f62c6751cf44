#include "nodes/physics/ODEWorld.h"

#include <algorithm>

#include "core/runtime/Clock.h"
#include "nodes/physics/PhysicsNodes.h"

namespace zarn {

TKODEWorld* GODEWorld = nullptr;

TKODEWorld::TKODEWorld() {
    World = dWorldCreate();
    Space = dHashSpaceCreate(nullptr);
    StaticSpace = dHashSpaceCreate(nullptr);
    Contacts = dJointGroupCreate(0);
    dWorldSetERP(World, 0.2);
    dWorldSetCFM(World, 0.0001);
    dWorldSetGravity(World, 0, -9.81, 0);
}

TKODEWorld::~TKODEWorld() {
    dJointGroupDestroy(Contacts);
    dSpaceDestroy(StaticSpace);
    dSpaceDestroy(Space);
    dWorldDestroy(World);
}

void TKODEWorld::Register(TKODENode* Node) { Nodes.push_back(Node); }

void TKODEWorld::Unregister(TKODENode* Node) { std::erase(Nodes, Node); }

void TKODEWorld::SetGeomBody(dGeomID G, dBodyID B) {
    dGeomSetBody(G, B);
    const dSpaceID want = B ? Space : StaticSpace;
    if (const dSpaceID now = dGeomGetSpace(G); now != want) {
        if (now) dSpaceRemove(now, G);
        dSpaceAdd(want, G);
    }
}

void TKODEWorld::NearCallback(void* Data, dGeomID O1, dGeomID O2) {
    auto* self = static_cast<TKODEWorld*>(Data);
    // A space offered whole: its geoms against the other.
    if (dGeomIsSpace(O1) || dGeomIsSpace(O2)) {
        dSpaceCollide2(O1, O2, Data, &NearCallback);
        return;
    }
    ++self->PairCount;
    const dBodyID b1 = dGeomGetBody(O1), b2 = dGeomGetBody(O2);
    if (!b1 && !b2) return;
    if (b1 && b2 && dAreConnected(b1, b2)) return;
    dContact contacts[MaxContacts] = {};
    for (dContact& c : contacts) {
        c.surface.mode = dContactBounce;
        c.surface.mu = 1e10;
        c.surface.mu2 = 0;
        c.surface.bounce = 0.5;
        c.surface.bounce_vel = 0.1;
    }
    const int n = dCollide(O1, O2, MaxContacts, &contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        const dJointID j = dJointCreateContact(self->World, self->Contacts, &contacts[i]);
        dJointAttach(j, b1, b2);
    }
}

void TKODEWorld::Step() {
    if (!GClock || FrameStamp == GClock->FrameCount) return;
    FrameStamp = GClock->FrameCount;
    const double frameTime = GClock->Time;
    const bool enabled = EnabledQuery && EnabledQuery->WorldEnabled();
    if (enabled != Enabled) {
        Enabled = enabled;
        SimulatedTime = frameTime;
    }
    if (!Enabled) return;
    // Copies: a node's reading may not add or remove nodes, but stay safe.
    const std::vector<TKODENode*> nodes = Nodes;
    for (TKODENode* n : nodes)
        if (!n->IsBody()) n->ReadInputsWarningOnce();
    for (TKODENode* n : nodes)
        if (n->IsBody()) n->ReadInputsWarningOnce();
    dWorldSetQuickStepNumIterations(World, Steps);
    const double start = GClock->CurrentTime();
    double now = start;
    for (;;) {
        // A sum of steps lands within rounding of the frame time.
        CaughtUp = SimulatedTime >= frameTime - TimeStep * 1e-6;
        if (CaughtUp || (MinFPS > 0 && now - start >= 1.0 / MinFPS)) break;
        dSpaceCollide(Space, this, &NearCallback);
        // Each geom of the smaller space against those of the other.
        dSpaceCollide2(reinterpret_cast<dGeomID>(Space), reinterpret_cast<dGeomID>(StaticSpace), this,
                       &NearCallback);
        switch (SolverMethod) {
            case sStep:
                dWorldStep(World, TimeStep);
                break;
            case sFast1:
                // This engine has no Fast1 solver: the quick step stands in for it.
                if (!FWarnedFast1 && !Nodes.empty()) {
                    Nodes.front()->Log("ODE: the solver \"Fast1\" is not available; QuickStep is used", {},
                                       cmlWarning);
                    FWarnedFast1 = true;
                }
                dWorldQuickStep(World, TimeStep);
                break;
            default:
                dWorldQuickStep(World, TimeStep);
                break;
        }
        ++StepCount;
        SimulatedTime += TimeStep;
        dJointGroupEmpty(Contacts);
        now = GClock->CurrentTime();
    }
    if (!CaughtUp) SimulatedTime = frameTime;
    for (TKODENode* n : nodes) n->WriteOutputs();
}

}  // namespace zarn
