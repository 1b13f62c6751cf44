#include "nodes/ex9/DeviceResources.h"

#include <mutex>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Ex9Device.h"
#include "utils/Format.h"

namespace zarn {

namespace {

std::unique_ptr<TKex9ResourceSettings> SettingsLike(const TKex9ResourceSettings* Prototype) {
    return Prototype ? Prototype->Clone() : std::make_unique<TKex9ResourceSettings>();
}

void LogText(TKLogSeverity Severity, const std::string& Text) {
    if (!GLog) return;
    if (Severity == cmlError)
        GLog->Error(Text);
    else if (Severity == cmlWarning)
        GLog->Warning(Text);
    else
        GLog->Message(Text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

std::string TKex9ResourceSettings::GetDescriptionText() const {
    std::string name, details;
    GetDescription(name, details);
    if (details.empty()) return Repair ? name : name + " [ custom settings ]";
    if (details.size() >= 2 && details.compare(details.size() - 2, 2, ", ") == 0) details.resize(details.size() - 2);
    return Repair ? name + " (" + details + ")" : name + " [" + details + "]";
}

// ---------------------------------------------------------------------------
// Device resources

TKex9DeviceResource::TKex9DeviceResource(TKex9Resource* AOwner, bool CreateNow, double Priority,
                                         TKex9Device* ADevice, const TKex9ResourceSettings* Settings)
    : Device(ADevice), D3DDevice(ADevice->Device), Caps(&ADevice->Caps), Owner(AOwner),
      Section(std::make_shared<TKResourceSection>()), RequestedSettings(SettingsLike(Settings)),
      ActiveSettings(SettingsLike(Settings)), FPriority(Priority) {
    Device->OnCreateDevice.SubscribeAt(Priority, ZK_METHOD(this, TKex9DeviceResource, DeviceCreated));
    Device->OnResetDevice.SubscribeAt(Priority, ZK_METHOD(this, TKex9DeviceResource, DeviceReset));
    Device->OnLostDevice.SubscribeAt(-Priority, ZK_METHOD(this, TKex9DeviceResource, DeviceLost));
    Device->OnDestroyDevice.SubscribeAt(-Priority, ZK_METHOD(this, TKex9DeviceResource, DeviceDestroyed));
    if (CreateNow) MakeReady();
}

void TKex9DeviceResource::LeaveLoader() {
    std::lock_guard<TKResourceSection> lock(*Section);
    if (GAsyncResourceManager) GAsyncResourceManager->Dequeue(ZK_METHOD(this, TKex9DeviceResource, AsyncPrepare));
}

TKex9DeviceResource::~TKex9DeviceResource() {
    // The section keeps a running loader job out (the loader re-checks its job after
    // entering, and the job is gone by then).
    std::lock_guard<TKResourceSection> lock(*Section);
    if (GAsyncResourceManager) GAsyncResourceManager->Dequeue(ZK_METHOD(this, TKex9DeviceResource, AsyncPrepare));
    Device->OnCreateDevice.Unsubscribe(ZK_METHOD(this, TKex9DeviceResource, DeviceCreated));
    Device->OnResetDevice.Unsubscribe(ZK_METHOD(this, TKex9DeviceResource, DeviceReset));
    Device->OnLostDevice.Unsubscribe(ZK_METHOD(this, TKex9DeviceResource, DeviceLost));
    Device->OnDestroyDevice.Unsubscribe(ZK_METHOD(this, TKex9DeviceResource, DeviceDestroyed));
    // Subclasses released their objects in their own destructors; the base has none.
    State = 0;
}

bool TKex9DeviceResource::OnCreateDevice(bool) {
    if (!SettingsTaken) {
        if (RequestedSettings->Repair) ValidateSettings(*RequestedSettings, true);
        SettingsTaken = true;
        ActiveSettings->Assign(*RequestedSettings);
    }
    return IsDefaultPool() ? true : Load();
}

void TKex9DeviceResource::OnDestroyDevice(bool) {
    if (!IsDefaultPool()) ReleaseObject();
}

bool TKex9DeviceResource::OnResetDevice(bool) { return IsDefaultPool() ? Load() : true; }

void TKex9DeviceResource::OnLostDevice(bool) {
    if (IsDefaultPool()) ReleaseObject();
}

void TKex9DeviceResource::ValidateSettings(TKex9ResourceSettings& Settings, bool) {
    Description = Settings.GetDescriptionText();
}

void TKex9DeviceResource::Recreate() {
    const std::uint8_t state = State;
    ReleaseAll();
    ActiveSettings->Assign(*RequestedSettings);
    Description = ActiveSettings->GetDescriptionText();
    RestoreState(state);
}

std::unique_ptr<TKex9DeviceResource> TKex9DeviceResource::NewClone(TKex9Resource* AOwner, TKex9Device* ADevice) {
    return std::make_unique<TKex9DeviceResource>(AOwner, false, 0.0, ADevice, RequestedSettings.get());
}

void TKex9DeviceResource::ApplySettings() {
    bool changed;
    if (RequestedSettings->Repair) {
        if (ActiveSettings->Equals(*RequestedSettings)) {
            changed = false;
        } else {
            ValidateSettings(*RequestedSettings, true);
            changed = !ActiveSettings->Equals(*RequestedSettings);
        }
    } else {
        changed = !ActiveSettings->Equals(*RequestedSettings);
    }
    SettingsTaken = true;
    if (changed) Recreate();
}

void TKex9DeviceResource::DeviceCreated(void*, const TKVariant&) {
    SettingsTaken = false;
    D3DDevice = Device->Device;
    Caps = &Device->Caps;
    if (OnCreateDevice(true)) State = 1;
}

void TKex9DeviceResource::DeviceReset(void*, const TKVariant&) {
    if (State == 1 && OnResetDevice(true)) State = 2;
}

void TKex9DeviceResource::DeviceLost(void*, const TKVariant&) {
    if (State != 2) return;
    OnLostDevice(true);
    State = 1;
}

void TKex9DeviceResource::DeviceDestroyed(void*, const TKVariant&) {
    // Not while a loader job works on this resource (the loader is paused around every
    // release, so this only waits for a job's part that started before).
    std::lock_guard<TKResourceSection> lock(*Section);
    OnDestroyDevice(true);
    State = 0;
    D3DDevice = nullptr;
}

void TKex9DeviceResource::MakeCreated() {
    if (State == 0) {
        if (OnCreateDevice(false)) {
            CreatedOnce = true;
            State = 1;
        }
    } else if (State == 2) {
        OnLostDevice(false);
        State = 1;
    }
}

bool TKex9DeviceResource::MakeReady() {
    if (State == 0) MakeCreated();
    if (State == 1 && OnResetDevice(false)) State = 2;
    return State == 2;
}

void TKex9DeviceResource::ReleaseAll() {
    if (State == 2) {
        OnLostDevice(false);
        State = 1;
    }
    if (State == 1) {
        OnDestroyDevice(false);
        State = 0;
    }
}

void TKex9DeviceResource::RestoreState(std::uint8_t S) {
    switch (S) {
        case 0: ReleaseAll(); break;
        case 1: MakeCreated(); break;
        default: MakeReady(); break;
    }
}

void TKex9DeviceResource::Reload() {
    ReleaseAll();
    SetLoadAsync(Owner ? Owner->LoadAsync : false);
    MakeReady();
}

bool TKex9DeviceResource::Enqueue() {
    if (!GAsyncResourceManager) return false;
    return GAsyncResourceManager->Enqueue(Section, ZK_METHOD(this, TKex9DeviceResource, AsyncPrepare),
                                          ZK_METHOD(this, TKex9DeviceResource, AsyncFinish), Device);
}

bool TKex9DeviceResource::Load() {
    if (LoadAsync == InLoaderThread.load()) return LoadNow();
    if (LoadAsync) return LoadAgainLater();
    LogText(cmlError, Format("async loader called, but resource %s should load in sync...", Description));
    return false;
}

bool TKex9DeviceResource::LoadAgainLater() {
    // Queued once: a job already waiting, or one whose Finish goes on, serves this
    // request too.
    const KMethod prepare = ZK_METHOD(this, TKex9DeviceResource, AsyncPrepare);
    if (GAsyncResourceManager && GAsyncResourceManager->Thread->IndexOfJob(prepare) < 0 &&
        !GAsyncResourceManager->Thread->IsFinishing(prepare))
        Enqueue();
    ErrorText = "waiting for async loader...";
    return false;
}

bool TKex9DeviceResource::LoadNow() {
    ErrorText.clear();
    const double start = GClock ? GClock->CurrentTime() : 0.0;
    const bool ok = CreateObject();
    if (InLoaderThread) return ok;
    if (ok) {
        const double seconds = (GClock ? GClock->CurrentTime() : 0.0) - start;
        if (!Copy) LogText(cmlMessage, Format("%s loaded in %.3f seconds.", LoggedName(), seconds));
    } else if (!NothingToReport()) {
        // A creation refused again at every try (the device's memory full) is
        // said once: by the node whose work it is when one says so, else by
        // this resource.
        const TKRepeatedLines repeated(TKRepeatedLines::Current() ? nullptr : Owner);
        ValidateSettings(*ActiveSettings, false);
        if (ErrorText.empty())
            LogText(cmlWarning, Format("%s couldn't be created because of unknown reasons.", LoggedName()));
        else
            LogText(cmlWarning,
                    Format("%s couldn't be created because of the following reasons: \r\n", LoggedName()) +
                        ErrorText);
    }
    return ok;
}

std::string TKex9DeviceResource::LoggedName() const {
    if (!Description.empty()) return Description;
    return Owner && !Owner->Name.empty() ? Owner->Name : std::string("a resource");
}

void TKex9DeviceResource::AsyncPrepare(void*, const TKVariant&) {
    std::lock_guard<TKResourceSection> lock(*Section);
    Busy = true;
    PrepareAsync();
}

void TKex9DeviceResource::AsyncFinish(void*, const TKVariant&) {
    std::lock_guard<TKResourceSection> lock(*Section);
    InLoaderThread = true;
    FGoesOn = false;
    MakeReady();
    InLoaderThread = false;
    // Busy until the last part of a Finish that goes on over several frames.
    Busy = FGoesOn;
}

void TKex9DeviceResource::GoOnNextFrame() {
    if (FinishAgainNextFrame()) {
        FGoesOn = true;
        ErrorText = "waiting for async loader...";
    }
}

void TKex9DeviceResource::SetLoadAsync(bool Async) {
    if (Async) {
        if (!LoadAsync && State == 0) {
            LoadAsync = Enqueue();
            if (LoadAsync) ErrorText = "waiting for async loader...";
        }
        return;
    }
    if (!LoadAsync || Busy) return;
    if (State == 2) {
        LoadAsync = false;
    } else if (State == 0) {
        if (GAsyncResourceManager && GAsyncResourceManager->Dequeue(ZK_METHOD(this, TKex9DeviceResource, AsyncPrepare))) {
            LoadAsync = false;
            MakeReady();
        }
    }
}

// ---------------------------------------------------------------------------
// Node-side resources

TKex9BasicResource::~TKex9BasicResource() { RemoveAllDevices(); }

void TKex9BasicResource::AddDevice(TKex9Device* Device) {
    if (Devices.AddDevice(Device)) DeviceResources.push_back(CreateDeviceResource(Device));
}

bool TKex9BasicResource::RemoveDevice(TKex9Device* Device) {
    const std::int32_t index = Devices.Remove(Device);
    if (index < 0) return false;
    if (index < static_cast<std::int32_t>(DeviceResources.size())) {
        // Released here, while the device resource is still whole (its destructor cannot
        // reach the release of its own kind).
        DeviceResources[static_cast<std::size_t>(index)]->ReleaseAll();
        DeviceResources.erase(DeviceResources.begin() + index);
    }
    return true;
}

void TKex9BasicResource::RemoveAllDevices() {
    for (auto& resource : DeviceResources) resource->ReleaseAll();
    DeviceResources.clear();
    Devices.Clear();
}

TKex9Resource::TKex9Resource(bool AAutoApply, const TKex9ResourceSettings* Settings)
    : AutoApply(AAutoApply), CurrentSettings(SettingsLike(Settings)), NewSettings(SettingsLike(Settings)) {}

TKex9Resource::~TKex9Resource() { RemoveAllDevices(); }

std::unique_ptr<TKex9DeviceResource> TKex9Resource::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceResource>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9Resource::NewOfSameKind() const {
    return std::make_unique<TKex9Resource>(AutoApply, CurrentSettings.get());
}

std::unique_ptr<TKex9DeviceResource> TKex9Resource::CreateDeviceResource(TKex9Device* Device) {
    std::unique_ptr<TKex9DeviceResource> resource = NewDeviceResource(Device);
    resource->Description = Name;
    resource->SetLoadAsync(LoadAsync);
    if (AutoApply) {
        resource->RequestedSettings->Assign(*CurrentSettings);
        resource->ApplySettings();
        if (!resource->LoadAsync) resource->MakeReady();
    }
    return resource;
}

bool TKex9Resource::CommitSettings() {
    const bool same = CurrentSettings->Equals(*NewSettings);
    if (!same) CurrentSettings->Assign(*NewSettings);
    bool changed = !same;
    if (!AutoApply) {
        for (auto& resource : DeviceResources) {
            if (same && resource->CreatedOnce) continue;
            const std::uint8_t before = resource->State;
            resource->RequestedSettings->Assign(*CurrentSettings);
            resource->ApplySettings();
            if (before < 2) resource->MakeReady();
            changed = true;
        }
    } else if (!same) {
        for (auto& resource : DeviceResources) {
            resource->RequestedSettings->Assign(*CurrentSettings);
            resource->ApplySettings();
        }
    }
    return changed;
}

TKex9DeviceResource* TKex9Resource::GetDeviceResource(TKex9Device* Device) const {
    return GetDeviceResourceAt(Devices.IndexOf(Device));
}

bool TKex9Resource::AllReady() const {
    for (const auto& resource : DeviceResources)
        if (!resource->IsReady()) return false;
    return true;
}

void TKex9Resource::ReloadAll() {
    for (auto& resource : DeviceResources) resource->Reload();
}

void TKex9Resource::MakeAllReady() {
    for (auto& resource : DeviceResources) resource->MakeReady();
}

void TKex9Resource::SetLoadAsync(bool Async) {
    if (Async == LoadAsync) return;
    LoadAsync = Async;
    for (auto& resource : DeviceResources) resource->SetLoadAsync(Async);
}

void TKex9Resource::SetName(const std::string& AName) {
    if (AName == Name) return;
    Name = AName;
    for (auto& resource : DeviceResources) resource->Description = Name;
}

std::unique_ptr<TKex9Resource> TKex9Resource::Clone(std::int32_t Mode) {
    std::unique_ptr<TKex9Resource> clone = NewOfSameKind();
    if (Mode >= 1) clone->NewSettings->Assign(*CurrentSettings);
    if (Mode >= 2) {
        clone->CommitSettings();
        for (std::int32_t i = 0; i < Devices.Count(); ++i) {
            TKex9Device* device = Devices.GetDevice(i);
            if (clone->Devices.AddDevice(device))
                clone->DeviceResources.push_back(CloneDeviceResource(GetDeviceResourceAt(i), clone.get(), Mode, device));
        }
    }
    return clone;
}

// ---------------------------------------------------------------------------
// Resource lists

TKex9ResourceList::TKex9ResourceList() { SetName("a resourcelist"); }

void TKex9ResourceList::AddDevice(TKex9Device* Device) {
    if (Devices.AddDevice(Device))
        for (auto& resource : FItems) resource->AddDevice(Device);
}

void TKex9ResourceList::RemoveDevice(TKex9Device* Device) {
    if (Devices.Remove(Device) >= 0)
        for (auto& resource : FItems) resource->RemoveDevice(Device);
}

std::int32_t TKex9ResourceList::Add(std::unique_ptr<TKex9Resource> Resource) {
    const std::int32_t index = Count();
    Resource->SetName(Format("%s (%d)", Name, index));
    Devices.AddAllTo(Resource.get());
    FItems.push_back(std::move(Resource));
    return index;
}

void TKex9ResourceList::Delete(std::int32_t Index) {
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
}

void TKex9ResourceList::Replace(std::int32_t Index, std::unique_ptr<TKex9Resource> Resource) {
    if (Index < 0 || Index >= Count() || !Resource) return;
    Resource->SetName(Format("%s (%d)", Name, Index));
    FItems[static_cast<std::size_t>(Index)] = std::move(Resource);
}

void TKex9ResourceList::Swap(std::int32_t A, std::int32_t B) {
    if (A < 0 || B < 0 || A >= Count() || B >= Count() || A == B) return;
    std::swap(FItems[static_cast<std::size_t>(A)], FItems[static_cast<std::size_t>(B)]);
    for (const std::int32_t index : {A, B})
        FItems[static_cast<std::size_t>(index)]->SetName(Format("%s (%d)", Name, index));
}

void TKex9ResourceList::SetName(const std::string& AName) {
    if (AName == Name) return;
    Name = AName;
    for (std::size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->SetName(Format("%s (%d)", Name, static_cast<std::int32_t>(i)));
}

std::unique_ptr<TKex9Resource> TKex9ResourceList::CloneResource(TKex9Resource* Resource, std::int32_t Mode) {
    std::unique_ptr<TKex9Resource> clone = Resource->Clone(std::max(Mode, 1));
    if (Mode < 2) return clone;
    clone->CommitSettings();
    for (std::int32_t i = 0; i < Devices.Count(); ++i) {
        TKex9Device* device = Devices.GetDevice(i);
        if (clone->Devices.IndexOf(device) >= 0) continue;
        // The list's index of the device names the source, which only fits while the
        // resource holds the list's devices in its order; a source beyond its device
        // resources is not read (the clone's device resource then starts bare).
        TKex9DeviceResource* source = Resource->GetDeviceResourceAt(i);
        clone->Devices.AddDevice(device);
        clone->DeviceResources.push_back(source ? CloneDeviceResource(source, clone.get(), Mode, device)
                                                : clone->CreateDeviceResource(device));
    }
    return clone;
}

std::unique_ptr<TKex9DeviceResource> CloneDeviceResource(TKex9DeviceResource* Source, TKex9Resource* Target,
                                                         std::int32_t Mode, TKex9Device* Device) {
    std::unique_ptr<TKex9DeviceResource> clone = Source->NewClone(Target, Device ? Device : Source->Device);
    // Named as what it copies; made as a new resource, it logged "  -  :  loaded
    // in 0.000 seconds." for each copy, every frame of a buffer of textures.
    clone->Copy = true;
    clone->Description = Source->Description;
    if (Mode >= 1) clone->RequestedSettings = Source->ActiveSettings->CloneForClone();
    if (Mode >= 2) {
        clone->ApplySettings();
        clone->MakeReady();
    }
    if (Mode >= 3 && clone->IsReady()) clone->CopyContentFrom(Source);
    return clone;
}

}  // namespace zarn
