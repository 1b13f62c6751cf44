#include "nodes/spreads/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/spreads/ListOperations.h"
#include "nodes/spreads/SpectralNode.h"
#include "nodes/spreads/SpectralStatistics.h"
#include "nodes/spreads/CrossNodes.h"
#include "nodes/spreads/IntervalNodes.h"
#include "nodes/spreads/QueueNodes.h"
#include "nodes/spreads/ResampleNode.h"
#include "nodes/spreads/SpreadCounts.h"
#include "nodes/spreads/SpreadGenerators.h"
#include "nodes/spreads/VarnelleNodes.h"
#include "nodes/spreads/AttractorSpread.h"
#include "nodes/spreads/BezierSpread.h"
#include "nodes/spreads/TypoSpread.h"
#include "nodes/spreads/SevenSegment.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

void InitSpreadNodes() {
    EnsureCoreSingletons();
    if (!GEnumSpreadAlignment)
        GEnumSpreadAlignment =
            TKEnumSubType::CreateFromTypeInfo<TKSpreadAlignment>("SpreadAlignment", salCentered);
    GNodeFactory->Register<TKLinearSpreadNode>();
    GNodeFactory->Register<TKCircularSpreadNode>();
    GNodeFactory->Register<TKRandomSpreadNode>();
    GNodeFactory->Register<TKGaussianSpreadNode>();
    GNodeFactory->Register<TKPeakSpreadNode>();
    GNodeFactory->Register<TKBarSpreadNode>();
    GNodeFactory->Register<TKIntegerSpreadNode>();
    GNodeFactory->Register<TKValueSpreadCountNode>();
    GNodeFactory->Register<TKStringSpreadCountNode>();
    GNodeFactory->Register<TKNodeSpreadCountNode>();
    GNodeFactory->Register<TKColorSpreadCountNode>();
    GNodeFactory->Register<TKEnumSpreadCountNode>();
    GNodeFactory->Register<TKSelectValueNode>();
    GNodeFactory->Register<TKSelectColorNode>();
    GNodeFactory->Register<TKSelectStringNode>();
    GNodeFactory->Register<TKCountIndicesNode>();
    GNodeFactory->Register<TKCrossNode>();
    GNodeFactory->Register<TKCross3dNode>();
    GNodeFactory->Register<TKIntervalMapNode>();
    GNodeFactory->Register<TKIntegralNode>();
    GNodeFactory->Register<TKDifferentiallNode>();
    GNodeFactory->Register<TKIntervalRangeNode>();
    GNodeFactory->Register<TKSwapDimensionsNode>();
    GNodeFactory->Register<TKRingBufferNode>();
    GNodeFactory->Register<TKQueueNode>();
    GNodeFactory->Register<TKQuennelNode>();
    if (!GEnumMagnificationMode)
        GEnumMagnificationMode =
            TKEnumSubType::CreateFromTypeInfo<TKMagnificationMode>("MagnificationMode", cmmgmRepeat);
    GNodeFactory->Register<TKResamplingSpreadNode>();
    if (!GEnumVarnelleSort)
        GEnumVarnelleSort = TKEnumSubType::CreateFromTypeInfo<TKVarnelleSort>("VarnelleSortMode", cmstSlice);
    GNodeFactory->Register<TKValueVarnelleNode>();
    GNodeFactory->Register<TKStringVarnelleNode>();
    GNodeFactory->Register<TKColorVarnelleNode>();
    GNodeFactory->Register<TKBezierSpreadNode>();
    GNodeFactory->Register<TKAttractorSpreadNode>();
    GNodeFactory->Register<TKTypoSpreadNode>();
    GNodeFactory->Register<TKSevenSegmentSpreadNode>();
    InitListNodes();
    InitSpectralNodes();
}

void InitListNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKCARNode>();
    GNodeFactory->Register<TKCDRNode>();
    GNodeFactory->Register<TKConsNode>();
    GNodeFactory->Register<TKReverseNode>();
    GNodeFactory->Register<TKSortNode>();
    GNodeFactory->Register<TKShiftNode>();
    GNodeFactory->Register<TKSetSliceNode>();
    GNodeFactory->Register<TKInsertSliceNode>();
    GNodeFactory->Register<TKKeySortNode>();
}

void InitSpectralNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKSpectralIndicesNode>();
    GNodeFactory->Register<TKSpectralAverageNode>();
    GNodeFactory->Register<TKSpectralMeanSquareNode>();
    GNodeFactory->Register<TKSpectralHarmonicMeanNode>();
    GNodeFactory->Register<TKSpectralRootMeanSquareNode>();
    GNodeFactory->Register<TKSpectralBoundsNode>();
    GNodeFactory->Register<TKSpectralGeoAverageNode>();
    GNodeFactory->Register<TKSpectralAddNode>();
    GNodeFactory->Register<TKSpectralProductNode>();
    GNodeFactory->Register<TKSpectralVarianceNode>();
    GNodeFactory->Register<TKSpectralANDNode>();
    GNodeFactory->Register<TKSpectralORNode>();
}

namespace {

void FreeEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

}  // namespace

void FinalizeSpreadNodes() {
    FreeEnum(GEnumMagnificationMode);
    FreeEnum(GEnumVarnelleSort);
    if (!GEnumSpreadAlignment) return;
    FreeUnitEnum(GEnumSpreadAlignment);
}

}  // namespace zarn

#include "nodes/spreads/SliceAccessNodes.h"

namespace zarn {

void InitSliceAccessNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKValuePermutate>();
    GNodeFactory->Register<TKColorPermutate>();
    GNodeFactory->Register<TKStringPermutate>();
    GNodeFactory->Register<TKValueGetSpread>();
    GNodeFactory->Register<TKColorGetSpread>();
}

}  // namespace zarn
