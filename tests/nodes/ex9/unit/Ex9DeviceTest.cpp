// One Direct3D 9 device on the fake backend: its events, resets and recreation, the
// loader pause, warnings, scenes, clears and its status and caps texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::test {
namespace {

using namespace ex9;

// Records the device events in order, with whether the loader was paused.
class TKEventRecorder {
public:
    explicit TKEventRecorder(TKex9Device* ADevice) : Device(ADevice) {
        Device->OnCreateDevice.Subscribe(KMethod::Of<&TKEventRecorder::Created>(this));
        Device->OnResetDevice.Subscribe(KMethod::Of<&TKEventRecorder::ResetDone>(this));
        Device->OnLostDevice.Subscribe(KMethod::Of<&TKEventRecorder::Lost>(this));
        Device->OnDestroyDevice.Subscribe(KMethod::Of<&TKEventRecorder::Destroyed>(this));
    }
    // The device may outlive the recorder (it goes with the fixture).
    ~TKEventRecorder() {
        Device->OnCreateDevice.Unsubscribe(KMethod::Of<&TKEventRecorder::Created>(this));
        Device->OnResetDevice.Unsubscribe(KMethod::Of<&TKEventRecorder::ResetDone>(this));
        Device->OnLostDevice.Unsubscribe(KMethod::Of<&TKEventRecorder::Lost>(this));
        Device->OnDestroyDevice.Unsubscribe(KMethod::Of<&TKEventRecorder::Destroyed>(this));
    }
    TKEventRecorder(const TKEventRecorder&) = delete;
    TKEventRecorder& operator=(const TKEventRecorder&) = delete;
    void Created(void*, const TKVariant&) { Add("create"); }
    void ResetDone(void*, const TKVariant&) { Add("reset"); }
    void Lost(void*, const TKVariant&) { Add("lost"); }
    void Destroyed(void*, const TKVariant&) { Add("destroy"); }
    void Add(const char* Name) {
        Events.push_back(Name);
        Paused.push_back(GAsyncResourceManager->IsSuspended());
    }
    int Count(const std::string& Name) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), Name));
    }

    TKex9Device* Device;
    std::vector<std::string> Events;
    std::vector<bool> Paused;
};

class Ex9DeviceTest : public Ex9NodeTest {
protected:
    // A manual device (never dropped) with its call log switched on.
    TKex9Device* NewDevice() {
        TKex9Device* device = Gex9Base->AddManualDevice();
        if (device->Device) Calls(device).Clear();
        return device;
    }
    static et::CallLog& Calls(TKex9Device* Device) { return et::GetCallLog(Device->Device.Get()); }
};

TEST_F(Ex9DeviceTest, CreationFiresCreateThenResetAndPutsTheDeviceIntoTheDefaultState) {
    std::vector<TKex9Device*> announced;
    struct Listener {
        std::vector<TKex9Device*>* Out;
        void Created(void* Sender, const TKVariant&) { Out->push_back(static_cast<TKex9Device*>(Sender)); }
    } listener{&announced};
    Gex9Base->OnDeviceCreated.Subscribe(KMethod::Of<&Listener::Created>(&listener));
    TKex9Device* device = NewDevice();
    EXPECT_EQ(announced, (std::vector<TKex9Device*>{device}));
    EXPECT_TRUE(device->Ready);
    ASSERT_TRUE(device->StatesManager);
    EXPECT_TRUE(device->DefaultDepthSurface == nullptr);  // no automatic depth buffer
    DWORD cull = 0;
    device->StatesManager->GetRenderState(D3DRS_CULLMODE, cull);
    EXPECT_EQ(cull, D3DCULL_NONE);
    EXPECT_EQ(device->PresentParameters, &device->OwnPresentParameters);
    EXPECT_EQ(device->OwnPresentParameters.BackBufferWidth, 1u);
    EXPECT_EQ(device->OwnPresentParameters.BackBufferFormat, D3DFMT_X8R8G8B8);
    // Subscribers see create before reset.
    TKEventRecorder recorder(device);
    device->SetCreationParameters(0, D3DDEVTYPE_HAL, 0x40);
    device->RecreateIfNeeded();
    EXPECT_EQ(recorder.Events, (std::vector<std::string>{"lost", "destroy", "create", "reset"}));
    EXPECT_EQ(recorder.Paused, (std::vector<bool>{true, true, false, false}));
    Gex9Base->OnDeviceCreated.Unsubscribe(KMethod::Of<&Listener::Created>(&listener));
}

TEST_F(Ex9DeviceTest, AResetRefusedWhileLostIsRetriedEveryFrameAndWarnedOncePerFrame) {
    TKex9Device* device = NewDevice();
    TKEventRecorder recorder(device);
    et::FailNext(device->Device.Get(), "Reset", D3DERR_DEVICELOST, 3);
    device->ResetPending = true;  // what the presenter does on "lost, can be reset"
    const std::string warning = "The device has been lost but cannot be reset at this time.";
    for (int frame = 1; frame <= 3; ++frame) {
        Frame();
        EXPECT_EQ(CountLogged(cmlWarning, warning), frame) << frame;
        EXPECT_EQ(recorder.Count("reset"), 0) << frame;
        EXPECT_FALSE(device->Ready);
        EXPECT_TRUE(device->ResetPending);
    }
    Frame();
    EXPECT_EQ(CountLogged(cmlWarning, warning), 3);
    EXPECT_EQ(recorder.Count("reset"), 1);
    EXPECT_EQ(recorder.Count("lost"), 4);
    EXPECT_TRUE(device->Ready);
    EXPECT_FALSE(device->ResetPending);
    for (bool paused : recorder.Paused) EXPECT_TRUE(paused);
    EXPECT_FALSE(GAsyncResourceManager->IsSuspended());
    Frame();
    EXPECT_EQ(recorder.Count("lost"), 4);  // nothing pending any more
}

TEST_F(Ex9DeviceTest, NoLoaderJobRunsBetweenLostAndReset) {
    TKex9Device* device = NewDevice();
    struct Job {
        std::atomic<int> Runs{0};
        bool RanBeforeReset = false;
        void Load(void*, const TKVariant&) { ++Runs; }
        void Lost(void*, const TKVariant&) {
            GAsyncResourceManager->Enqueue(std::make_shared<TKResourceSection>(),
                                           KMethod::Of<&Job::Load>(this));
        }
        void ResetDone(void*, const TKVariant&) { RanBeforeReset = Runs.load() > 0; }
    } job;
    GAsyncResourceManager->ResumeThread();
    device->OnLostDevice.Subscribe(KMethod::Of<&Job::Lost>(&job));
    device->OnResetDevice.Subscribe(KMethod::Of<&Job::ResetDone>(&job));
    device->ResetPending = true;
    device->Update();
    EXPECT_FALSE(job.RanBeforeReset);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    EXPECT_EQ(job.Runs, 1);
    device->OnLostDevice.Unsubscribe(KMethod::Of<&Job::Lost>(&job));
    device->OnResetDevice.Unsubscribe(KMethod::Of<&Job::ResetDone>(&job));
}

// After a reset refused with "device lost" the loader was no longer suspended and the
// job's finishing part ran at the next frame start, before the device's reset event,
// creating a default-pool object that then made every later Reset fail. A device's
// jobs and their finishing parts now wait for as long as the device is not ready.
TEST_F(Ex9DeviceTest, JobsOfADeviceWaitForItWhileItIsNotReady) {
    TKex9Device* device = NewDevice();
    struct Job {
        TKex9Device* Device;
        std::atomic<int> Loads{0};
        std::atomic<int> OtherLoads{0};
        int Finishes = 0;
        bool FinishedWhileNotReady = false;
        void Load(void*, const TKVariant&) { ++Loads; }
        void OtherLoad(void*, const TKVariant&) { ++OtherLoads; }
        void Finish(void*, const TKVariant&) {
            ++Finishes;
            if (!Device->Ready) FinishedWhileNotReady = true;
        }
    } job{device};
    GAsyncResourceManager->ResumeThread();
    et::FailNext(device->Device.Get(), "Reset", D3DERR_DEVICELOST, 2);
    device->ResetPending = true;
    device->Update();  // refused: the device stays lost
    ASSERT_FALSE(device->Ready);
    EXPECT_FALSE(GAsyncResourceManager->IsSuspended());
    auto section = std::make_shared<TKResourceSection>();
    GAsyncResourceManager->Enqueue(section, KMethod::Of<&Job::Load>(&job), KMethod::Of<&Job::Finish>(&job),
                                   device);
    GAsyncResourceManager->Enqueue(section, KMethod::Of<&Job::OtherLoad>(&job));  // no device: goes on
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    EXPECT_EQ(job.OtherLoads, 1);
    EXPECT_EQ(job.Loads, 0);
    Frame();  // the finishers run, then the second refused reset
    EXPECT_FALSE(device->Ready);
    EXPECT_EQ(job.Loads, 0);
    Frame();  // the reset succeeds
    ASSERT_TRUE(device->Ready);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    EXPECT_EQ(job.Loads, 1);
    EXPECT_EQ(job.Finishes, 0);
    Frame();
    EXPECT_EQ(job.Finishes, 1);
    EXPECT_FALSE(job.FinishedWhileNotReady);

    // A finishing part waiting while its device is released and created again.
    GAsyncResourceManager->Enqueue(section, KMethod::Of<&Job::Load>(&job), KMethod::Of<&Job::Finish>(&job),
                                   device);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    device->MarkForRecreate();
    EXPECT_TRUE(GAsyncResourceManager->Thread->IsDeviceHeld(device));
    GAsyncResourceManager->FrameStart();
    EXPECT_EQ(job.Finishes, 1);
    Frame();  // created again in the frame's device update; the finisher follows next frame
    Frame();
    EXPECT_EQ(job.Finishes, 2);
    EXPECT_FALSE(job.FinishedWhileNotReady);
}

TEST_F(Ex9DeviceTest, TheSceneDepthStartsAgainAfterAResetAndARelease) {
    TKex9Device* device = NewDevice();
    ASSERT_TRUE(device->BeginScene());
    ASSERT_TRUE(device->BeginScene());
    device->ResetPending = true;
    device->Update();
    EXPECT_EQ(device->SceneDepth, 0);
    ASSERT_TRUE(device->BeginScene());  // reaches the device again
    EXPECT_EQ(Calls(device).Count("BeginScene"), 2u);
    device->MarkForRecreate();
    EXPECT_EQ(device->SceneDepth, 0);
}

TEST_F(Ex9DeviceTest, AnInvalidResetReturnsToTheOneByOneDefaults) {
    TKex9Device* device = NewDevice();
    D3DPRESENT_PARAMETERS big = device->OwnPresentParameters;
    big.BackBufferWidth = 640;
    big.BackBufferHeight = 480;
    big.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    device->SetPresentParametersRef(&big);
    et::FailNext(device->Device.Get(), "Reset", D3DERR_INVALIDCALL);
    device->ResetPending = true;
    device->Update();
    EXPECT_TRUE(Logged(cmlWarning, "Cannot reset device. Try different parameters!"));
    EXPECT_EQ(big.Flags, 0u);  // the lockable flag goes after every attempt
    EXPECT_EQ(device->PresentParameters, &device->OwnPresentParameters);
    device->Update();
    EXPECT_TRUE(device->Ready);
    D3DPRESENT_PARAMETERS used{};
    ComPtr<IDirect3DSwapChain9> chain;
    device->Device->GetSwapChain(0, chain.ReleaseAndGetAddressOf());
    chain->GetPresentParameters(&used);
    EXPECT_EQ(used.BackBufferWidth, 1u);
}

TEST_F(Ex9DeviceTest, FailedCreationsAreWarnedByCodeAndNotRetriedUntilAskedFor) {
    const std::pair<HRESULT, const char*> rows[] = {
        {E_OUTOFMEMORY,
         "Direct3D could not allocate sufficient memory to complete the call. Try different parameters!"},
        {D3DERR_OUTOFVIDEOMEMORY,
         "Direct3D does not have enough display memory to perform the operation. Try different parameters!"},
        {D3DERR_DRIVERINTERNALERROR, "Internal driver error. Please update your graphic cards driver!"},
        {D3DERR_DEVICELOST, "The device has been lost but cannot be reset at this time."},
        {D3DERR_INVALIDCALL, "Cannot create device. Try different parameters!"},
        {D3DERR_NOTAVAILABLE, nullptr},
    };
    for (const auto& [code, text] : rows) {
        FLog->Entries.clear();
        et::FailNext(Root(), "CreateDevice", code);
        TKex9Device* device = Gex9Base->AddManualDevice();
        EXPECT_FALSE(device->Device);
        EXPECT_FALSE(device->Ready);
        EXPECT_EQ(device->GetStatusText(), "Unable to create Device. Try different parameters.");
        if (text)
            EXPECT_TRUE(Logged(cmlWarning, text)) << text;
        else
            EXPECT_FALSE(LoggedAny(cmlWarning));
        Gex9Base->RemoveLastManualDevice();
    }
    et::FailNext(Root(), "CreateDevice", D3DERR_INVALIDCALL);
    TKex9Device* device = Gex9Base->AddManualDevice();
    et::GetCallLog(Root()).Clear();
    Frame();
    Frame();
    EXPECT_EQ(et::GetCallLog(Root()).Count("CreateDevice"), 0u);
    device->SetCreationParameters(0, D3DDEVTYPE_HAL, 0x50);
    Frame();
    EXPECT_EQ(et::GetCallLog(Root()).Count("CreateDevice"), 1u);
    EXPECT_TRUE(device->Ready);
}

TEST_F(Ex9DeviceTest, NestedScenesReachTheDeviceOnce) {
    TKex9Device* device = NewDevice();
    ASSERT_TRUE(device->BeginScene());
    ASSERT_TRUE(device->BeginScene());  // a render-to-texture pass inside the renderer's scene
    EXPECT_EQ(device->SceneDepth, 2);
    EXPECT_TRUE(device->EndScene());
    EXPECT_EQ(Calls(device).Count("EndScene"), 0u);
    EXPECT_TRUE(device->EndScene());
    EXPECT_EQ(Calls(device).Count("BeginScene"), 1u);
    EXPECT_EQ(Calls(device).Count("EndScene"), 1u);
    EXPECT_FALSE(device->EndScene());  // no scene open
    et::FailNext(device->Device.Get(), "BeginScene", D3DERR_INVALIDCALL);
    EXPECT_FALSE(device->BeginScene());
    EXPECT_EQ(device->SceneDepth, 0);
}

TEST_F(Ex9DeviceTest, ClearsAndTargets) {
    TKex9Device* device = NewDevice();
    device->ClearTarget(false, false, 0xFFFF0000);
    EXPECT_EQ(Calls(device).Count("Clear"), 0u);
    device->ClearTarget(true, true, 0xFFFF0000);
    device->ClearTarget(true, false, 0xFF00FF00);
    EXPECT_EQ(Calls(device).Calls("Clear"),
              (std::vector<std::string>{"Clear(0, null, 3, 4294901760, 1, 0)",
                                        "Clear(0, null, 1, 4278255360, 1, 0)"}));

    // Binding a target without depth switches the z states off through the cache.
    Calls(device).Clear();
    device->ClearAllSwapChains(true, true, 0);
    EXPECT_EQ(Calls(device).Calls("Clear"), (std::vector<std::string>{"Clear(0, null, 1, 0, 1, 0)"}));
    EXPECT_TRUE(device->CurrentRenderTarget != nullptr);
    DWORD z = 1;
    device->StatesManager->GetRenderState(D3DRS_ZENABLE, z);
    EXPECT_EQ(z, 0u);
    ComPtr<IDirect3DSurface9> depth;
    device->CreateDepthStencilSurface(1, 1, depth, false, 0, D3DMULTISAMPLE_NONE, D3DFMT_D24S8);
    ASSERT_TRUE(depth);
    device->SetRenderTargetAndDepth(device->CurrentRenderTarget.Get(), false, depth.Get());
    device->StatesManager->GetRenderState(D3DRS_ZWRITEENABLE, z);
    EXPECT_EQ(z, 1u);
    device->SetRenderTargetAndDepth(device->CurrentRenderTarget.Get(), false, nullptr);
    device->StatesManager->GetRenderState(D3DRS_ZENABLE, z);
    EXPECT_EQ(z, 0u);
    depth = nullptr;
    // A reset releases the kept target, so Direct3D's reset rule lets it through.
    device->ResetPending = true;
    device->Update();
    EXPECT_TRUE(device->Ready);
    EXPECT_TRUE(device->CurrentRenderTarget == nullptr);
}

TEST_F(Ex9DeviceTest, PresentingAndSwapChains) {
    TKex9Device* device = NewDevice();
    EXPECT_EQ(device->PresentAllSwapChains(), D3D_OK);
    EXPECT_EQ(Calls(device).Count("SwapChain.Present"), 1u);
    et::SimulateDeviceLost(device->Device.Get(), 1);
    EXPECT_EQ(device->PresentAllSwapChains(), D3DERR_DEVICELOST);
    device->Ready = false;
    EXPECT_EQ(device->PresentAllSwapChains(), D3D_OK);
    EXPECT_EQ(device->GetStatusText(), "The device has been lost but cannot be reset at this time.");
    EXPECT_EQ(device->GetStatusText(), "The device has been lost but cannot be reset at this time.");
    et::AdvanceLostDevice(device->Device.Get());
    EXPECT_EQ(device->GetStatusText(), "The device has been lost but can be reset at this time.");

    TKex9Device* other = NewDevice();
    D3DPRESENT_PARAMETERS pp = other->OwnPresentParameters;
    pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    pp.MultiSampleQuality = 99;
    ComPtr<IDirect3DSwapChain9> chain;
    other->CreateSwapChain(pp, chain);
    EXPECT_FALSE(chain);
    EXPECT_TRUE(Logged(cmlWarning, "This device does not support the queried multisample type."));
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    other->CreateSwapChain(pp, chain);
    EXPECT_TRUE(chain);
}

TEST_F(Ex9DeviceTest, AdoptingASwapChainResetsWithItsFullScreenParameters) {
    TKex9Device* device = NewDevice();
    D3DPRESENT_PARAMETERS fullScreen{};
    fullScreen.BackBufferWidth = 1024;
    fullScreen.BackBufferHeight = 768;
    fullScreen.BackBufferFormat = D3DFMT_X8R8G8B8;
    fullScreen.SwapEffect = D3DSWAPEFFECT_DISCARD;
    fullScreen.FullScreen_RefreshRateInHz = 60;
    auto* swapChain = reinterpret_cast<TKex9SwapChain*>(&fullScreen);  // only its address is kept
    device->SetSwapChain(swapChain, &fullScreen);
    EXPECT_TRUE(device->ResetPending);
    Frame();
    EXPECT_TRUE(device->Ready);
    EXPECT_FALSE(device->Windowed);
    EXPECT_EQ(device->AdoptedSwapChain, swapChain);
    // A full-screen device does not adopt another chain: back to the defaults.
    device->SetSwapChain(swapChain, &fullScreen);
    EXPECT_EQ(device->AdoptedSwapChain, nullptr);
    Frame();
    EXPECT_TRUE(device->Windowed);
}

TEST_F(Ex9DeviceTest, StatusAndCapsTexts) {
    TKex9Device* device = NewDevice();
    device->AddReference();
    device->AddParasite();
    device->AddParasite();
    EXPECT_EQ(device->GetStatusText(),
              "ReferenceCount 1\n\rParasiteCount 2\n\rAdapter 0\n\rDeviceType: HAL\n\r"
              "BehaviorFlags: FPU Preserve, Hardware Vertex Processing, Pure Device\n\rFocusWindow: 0\n\r"
              "--------------------------------------\n\r1x1@0Hz\n\rBackBufferCount: 1\n\r"
              "BackbufferFormat: X8R8G8B8\n\rMultiSampleType: NONE with Quality: 0\n\rSwapEffect: discard\n\r"
              "DeviceWindow: 0\n\rWindowed: 1\n\rDepthbufferFormat: UNKNOWN\n\rFlags: \n\r"
              "PresentationInterval: 0\n\rRefreshRate: 0");
    const D3DCAPS9& c = device->Caps;
    EXPECT_EQ(
        device->CapsText.rfind("MaxTextureWidth: " + std::to_string(c.MaxTextureWidth) +
                                   "\n\rMaxTextureHeight: " + std::to_string(c.MaxTextureHeight) + "\n\r",
                               0),
        0u);
    EXPECT_NE(device->CapsText.find("\n\rVertexShaderVersion: 4294836992\n\r"), std::string::npos);
    EXPECT_NE(device->CapsText.find("\n\rMaxPointSize: " + std::to_string(int(c.MaxPointSize)) + "\n\r"),
              std::string::npos);
    const std::string tail =
        "MaxPixelShader30InstructionSlots: " + std::to_string(c.MaxPixelShader30InstructionSlots) + "\n\r" +
        TextureCapsToText(c.TextureCaps);
    ASSERT_GE(device->CapsText.size(), tail.size());
    EXPECT_EQ(device->CapsText.substr(device->CapsText.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zarn::test
