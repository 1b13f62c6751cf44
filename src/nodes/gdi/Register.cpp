#include "nodes/gdi/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/gdi/GDIDrawing.h"
#include "nodes/gdi/GDITexture.h"
#include "nodes/gdi/ScreenShot.h"

namespace zarn {

void InitGDINodes() {
    EnsureCoreSingletons();
    InitGDIRenderer();
    InitGDILayers();
    GNodeFactory->Register<TKGDIRendererNode>();
    GNodeFactory->Register<TKGDIGroupNode>();
    GNodeFactory->Register<TKGDIPrioGroupNode>();
    InitGDIDrawing();
    GNodeFactory->Register<TKGDIPolymarkerNode>();
    GNodeFactory->Register<TKGDIHLineNode>();
    GNodeFactory->Register<TKGDIVLineNode>();
    GNodeFactory->Register<TKGDICircleNode>();
    GNodeFactory->Register<TKGDILineNode>();
    GNodeFactory->Register<TKGDIBezierLoopNode>();
    GNodeFactory->Register<TKGDIBezierLineNode>();
    GNodeFactory->Register<TKGDIRoundRectangleNode>();
    GNodeFactory->Register<TKGDITextNode>();
    GNodeFactory->Register<TKex9GDITextureNode>();
    InitScreenShot();
    GNodeFactory->Register<TKex9ScreenshotNode>();
}

void FinalizeGDINodes() {
    FinalizeScreenShot();
    FinalizeGDIDrawing();
    FinalizeGDILayers();
    FinalizeGDIRenderer();
}

}  // namespace zarn
