#include "core/input/InputObjects.h"

#include "core/input/DeviceListener.h"
#include "core/input/GlobalInput.h"
#include "core/node/Globals.h"
#include "core/input/HidDeviceController.h"
#include "core/input/RenderWindowInput.h"

namespace zarn {

void CreateInputObjects(TKGlobals& Globals) {
    if (!Globals.RenderWindowKeyboard) Globals.RenderWindowKeyboard = new TKRenderWindowKeyBoard();
    if (!Globals.RenderWindowMouse) Globals.RenderWindowMouse = new TKRenderWindowMouse();
    if (!Globals.GlobalMouse) Globals.GlobalMouse = new TKGlobalMouse();
    if (!Globals.GlobalKeyboard) Globals.GlobalKeyboard = new TKGlobalKeyboard();
    if (!Globals.DeviceListener) Globals.DeviceListener = new TKDeviceListener();
    if (!Globals.HidDeviceController) Globals.HidDeviceController = new TKHidDeviceController();
}

void FreeInputObjects(TKGlobals& Globals) {
    delete Globals.RenderWindowKeyboard;
    Globals.RenderWindowKeyboard = nullptr;
    delete Globals.RenderWindowMouse;
    Globals.RenderWindowMouse = nullptr;
    delete Globals.GlobalMouse;
    Globals.GlobalMouse = nullptr;
    delete Globals.GlobalKeyboard;
    Globals.GlobalKeyboard = nullptr;
    delete Globals.DeviceListener;
    Globals.DeviceListener = nullptr;
    delete Globals.HidDeviceController;
    Globals.HidDeviceController = nullptr;
}

void InitInputObjects() {
    EnsureGlobals();
    CreateInputObjects(*GGlobals);
}

void FinalizeInputObjects() {
    if (GGlobals) FreeInputObjects(*GGlobals);
}

}  // namespace zarn
