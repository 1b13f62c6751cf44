// Small pins and nodes to build graphs with, for the graph tests and the
// evaluation benchmarks. The value pin families come with their own unit; these
// stand in for them with the same storage rules, so those pins can replace
// these one for one:
// - TKTestValuePin keeps its slices in one contiguous array of doubles held by a
//   holder that never moves; a connected input reads its source's array in place
//   (no copy per frame) and keeps a copy of what it last read when unlinked.
// - TKTestCopyPin copies its source's slices into its own array, follows the
//   node's slice count, and keeps one change flag byte per slice.
// Both belong to one link family.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/pins/Pin.h"
#include "utils/Format.h"

namespace zarn::test {

class TKTestValuePin : public TKPin {
public:
    TKTestValuePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                   TKPinDirection Direction, TKPinSliceMode Mode = cmpsmNode, std::int32_t Order = 0,
                   double Default = 0, TKSubType* ASubType = nullptr)
        : TKPin(Owner, Name, Method, Direction, Mode, Order, ASubType),
          FOwn(new std::vector<double>()),
          FDefault(Default) {
        FRead = FOwn;
        FReadCount = &SliceCount;
        SubTypeMode = 1;  // values link whatever their sub-types
    }
    static TKTestValuePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection Direction, TKPinSliceMode Mode = cmpsmNode,
                               std::int32_t Order = 0, double Default = 0) {
        return Make<TKTestValuePin>(Owner, Name, Method, Direction, Mode, Order, Default);
    }
    ~TKTestValuePin() override { delete FOwn; }

    // Raw write into the own array (slice wraps), no flags.
    void SetValue(std::int32_t Slice, double Value) {
        (*FOwn)[static_cast<std::size_t>(Slice % SliceCount)] = Value;
    }
    // Reads through the array in use (a connected input's source), wrapping by its count.
    double GetValue(std::int32_t Slice) const {
        return (*FRead)[static_cast<std::size_t>(Slice % *FReadCount)];
    }
    // The arrays for loops without a call per slice.
    const double* ReadData() const { return FRead->data(); }
    std::int32_t ReadCount() const { return *FReadCount; }
    double* WriteData() { return FOwn->data(); }

    const std::type_info& GetTypeClass() const override { return typeid(TKTestValuePin); }
    void AddConnection(TKPin* Other) override {
        TKPin::AddConnection(Other);
        if (IsInput() && ReadsInPlace()) {
            auto* source = static_cast<TKTestValuePin*>(Connections.First());
            FRead = source->FRead;
            FReadCount = source->FReadCount;
        }
    }
    void RemoveConnection(TKPin* Other) override {
        TKPin::RemoveConnection(Other);
        if (IsInput() && ReadsInPlace()) {
            if (*FReadCount > 0)
                for (std::int32_t i = 0; i < SliceCount; ++i)
                    (*FOwn)[static_cast<std::size_t>(i)] = GetValue(i);
            FRead = FOwn;
            FReadCount = &SliceCount;
        }
    }
    void CopyAllUpstreamValues(std::int32_t, std::int32_t) override {}
    bool FollowsNodeSliceCount() override { return IsOutput() && SliceMode == cmpsmNode; }
    std::size_t BytesPerSlice() const override { return sizeof(double); }
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override {
        FOwn->resize(static_cast<std::size_t>(NewCount));
        if (OldCount > 0) {
            for (std::int32_t i = OldCount; i < NewCount; ++i)
                (*FOwn)[static_cast<std::size_t>(i)] = (*FOwn)[static_cast<std::size_t>(i % CycleCount)];
        } else {
            for (std::int32_t i = 0; i < NewCount; ++i) (*FOwn)[static_cast<std::size_t>(i)] = FDefault;
        }
    }
    std::string GetSliceAsText(std::int32_t Slice) override { return Format("%g", GetValue(Slice)); }
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override {
        double value = FDefault;
        std::from_chars(Text.data(), Text.data() + Text.size(), value);
        if (SliceCount > 0) SetValue(Slice, value);
    }
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override {
        return New(Owner, Template->GetName(), Template->GetMethod(),
                   static_cast<TKPinDirection>(Template->Direction),
                   static_cast<TKPinSliceMode>(Template->SliceMode), Template->GetEntryOrder(0), FDefault);
    }
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override {
        auto* source = static_cast<TKTestValuePin*>(Source);
        for (std::int32_t i = From; i <= To && i < SliceCount; ++i) SetValue(i, source->GetValue(i));
    }

protected:
    virtual bool ReadsInPlace() const { return true; }

    std::vector<double>* FOwn;
    const std::vector<double>* FRead;
    const std::int32_t* FReadCount;
    double FDefault;
};

class TKTestCopyPin : public TKTestValuePin {
public:
    using TKTestValuePin::TKTestValuePin;
    static TKTestCopyPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                              TKPinDirection Direction, TKPinSliceMode Mode = cmpsmNode,
                              std::int32_t Order = 0, double Default = 0) {
        return Make<TKTestCopyPin>(Owner, Name, Method, Direction, Mode, Order, Default);
    }

    bool IsSliceChanged(std::int32_t Slice) const {
        return Flags[static_cast<std::size_t>(Slice % SliceCount)] != 0;
    }
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override {
        auto* source = static_cast<TKTestValuePin*>(Connections.First());
        bool any = false;
        for (std::int32_t i = From; i <= To; ++i) {
            const double v = source->GetValue(i);
            if (v != (*FOwn)[static_cast<std::size_t>(i)]) {
                (*FOwn)[static_cast<std::size_t>(i)] = v;
                Flags[static_cast<std::size_t>(i)] = 1;
                any = true;
            }
        }
        if (any) {
            Changed = 1;
            SyncChanged = 1;
        }
    }
    bool FollowsNodeSliceCount() override { return TKPin::FollowsNodeSliceCount(); }
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override {
        TKTestValuePin::ResizeValues(OldCount, NewCount, CycleCount);
        Flags.resize(static_cast<std::size_t>(NewCount));
        for (std::int32_t i = OldCount; i < NewCount; ++i) Flags[static_cast<std::size_t>(i)] = 1;
    }
    void MarkAllSlicesChanged() override {
        TKPin::MarkAllSlicesChanged();
        std::fill(Flags.begin(), Flags.end(), 1);
    }
    void MarkSliceChanged(std::int32_t Slice) override {
        TKPin::MarkSliceChanged(Slice);
        if (SliceCount > 0) Flags[static_cast<std::size_t>(Slice % SliceCount)] = 1;
    }
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override {
        TKPin::MarkSlicesChanged(From, To);
        if (SliceCount > 0)
            for (std::int32_t i = From; i <= To; ++i) Flags[static_cast<std::size_t>(i % SliceCount)] = 1;
    }
    void ClearSliceChanged(std::int32_t Slice) override { Flags[static_cast<std::size_t>(Slice)] = 0; }
    void ClearSlicesChanged() override {
        ++ClearCount;
        std::fill(Flags.begin(), Flags.end(), 0);
    }

    std::vector<std::uint8_t> Flags;
    int ClearCount = 0;

protected:
    bool ReadsInPlace() const override { return false; }
};

// A spread source: Count slices (set by the test), slice i holding Base + i.
// Outputs of a node without inputs have the node's count, which CalcSliceCount gives.
class TKTestSourceNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Source"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestSourceNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output =
            TKTestValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKTestSourceNode, Evaluate), cmpdOutput);
    }
    std::int32_t CalcSliceCount() override { return Count; }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Base + i);
        OutputsRangeUpdated(From, To);
    }

    TKTestValuePin* Output;
    std::int32_t Count = 1;
    double Base = 0;
    int Evaluations = 0;
};

// Output = Input + 1 per slice. MarkOutputs false leaves the output unmarked
// (a node written that way is evaluated at every pull).
class TKTestAddOneNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AddOne"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestAddOneNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKTestValuePin::New(this, "Input", TKPinMethod(), cmpdInput);
        Output =
            TKTestValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKTestAddOneNode, Evaluate), cmpdOutput);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        UpdateInputs(From, To);
        const double* in = Input->ReadData();
        const std::int32_t inCount = Input->ReadCount();
        double* out = Output->WriteData();
        if (inCount == To + 1) {
            for (std::int32_t i = From; i <= To; ++i) out[i] = in[i] + 1.0;
        } else {
            for (std::int32_t i = From; i <= To; ++i) out[i] = in[i % inCount] + 1.0;
        }
        if (MarkOutputs) OutputsRangeUpdated(From, To);
        if (Trace) Trace->push_back(this);
    }

    TKTestValuePin* Input;
    TKTestValuePin* Output;
    bool MarkOutputs = true;
    int Evaluations = 0;
    // When set, each evaluation appends the node (the order evaluations end in).
    std::vector<TKBasicNode*>* Trace = nullptr;
};

// Output = A + B per slice.
class TKTestAddNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestAddNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        A = TKTestValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, cmpsmNode, 1);
        B = TKTestValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, cmpsmNode, 2);
        Output =
            TKTestValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKTestAddNode, Evaluate), cmpdOutput);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        const double* a = A->ReadData();
        const double* b = B->ReadData();
        const std::int32_t na = A->ReadCount();
        const std::int32_t nb = B->ReadCount();
        double* out = Output->WriteData();
        if (na == To + 1 && nb == To + 1) {
            for (std::int32_t i = From; i <= To; ++i) out[i] = a[i] + b[i];
        } else {
            for (std::int32_t i = From; i <= To; ++i) out[i] = a[i % na] + b[i % nb];
        }
        OutputsRangeUpdated(From, To);
    }

    TKTestValuePin* A;
    TKTestValuePin* B;
    TKTestValuePin* Output;
};

// Pulls its input every frame from the main loop's prepare-graph phase, as
// renderers and device nodes do, and keeps the first slice and the count it
// saw; with Pulling cleared it skips its frames.
class TKTestSinkNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sink"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestSinkNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKTestValuePin::New(this, "Input", TKPinMethod(), cmpdInput);
        SetPrepareGraphHandler(ZK_METHOD(this, TKTestSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        if (!Pulling) return;
        Input->Update(true);
        Last = Input->SliceCount > 0 ? Input->GetValue(0) : 0;
        Count = Input->ReadCount();
        ++Frames;
    }

    TKTestValuePin* Input;
    bool Pulling = true;
    double Last = 0;
    std::int32_t Count = 0;
    int Frames = 0;
};

// A counter: its output counts the frames in which it was evaluated.
class TKTestCounterNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Counter"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestCounterNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output =
            TKTestValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKTestCounterNode, Evaluate), cmpdOutput);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        Value += 1;
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Value);
        OutputsRangeUpdated(From, To);
    }

    TKTestValuePin* Output;
    double Value = 0;
};

// Holds its input over the frame boundary: its output does not depend on its
// input, so it may close a loop. The output keeps its own count (manual mode),
// so slice counting does not follow the loop either.
class TKTestFrameDelayNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameDelay"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestFrameDelayNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKTestValuePin::New(this, "Input", TKPinMethod(), cmpdInput);
        Output = TKTestValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, cmpsmManual);
    }
    bool DependsOn(TKPin*, TKPin*) override { return false; }

    TKTestValuePin* Input;
    TKTestValuePin* Output;
};

// Links Output to Input; true on success.
inline bool Link(TKPin* Output, TKPin* Input) { return Output->SetLink(Input, nullptr, true); }

}  // namespace zarn::test
