#include "nodes/ex9/geometry/XFileNode.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>

#include "core/node/NodeFactory.h"
#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

using namespace ex9;

TKLibraryContainer* GXFileLibraries = nullptr;
TKex9XXFileLibrary* GXFileLibrary = nullptr;

namespace {

bool XFileExists(const std::string& FileName) {
    std::error_code ec;
    return !FileName.empty() && std::filesystem::is_regular_file(FileSystemPath(FileName), ec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

void TKex9XXFileSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9XXFileSettings*>(&Source)) FileName = s->FileName;
}

bool TKex9XXFileSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9XXFileSettings*>(&Other);
    return o && TKex9XMeshSettings::Equals(Other) && FileName == o->FileName;
}

void TKex9XXFileSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name = "xfile";
    Details += FileName;
}

// ---------------------------------------------------------------------------
// Device X files

TKex9XDeviceXFile::TKex9XDeviceXFile(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                                     const TKex9ResourceSettings* Settings)
    : TKex9XDeviceMesh(AOwner, CreateNow, Priority, ADevice, Settings) {
    HandJobSettings(*ActiveSettings, true);
}

TKex9XDeviceXFile::~TKex9XDeviceXFile() {
    // The job leaves the loader before the settings it reads go (taken out only by
    // the base's destructor, a job the loader had just entered read them freed),
    // and a read still running is abandoned: never waited for, its result dropped.
    LeaveLoader();
    AbandonLoad(nullptr);
    ReleaseObject();
}

void TKex9XDeviceXFile::AbandonLoad(const TKex9ResourceSettings* Unless) {
    std::lock_guard<TKResourceSection> lock(*Section);
    if (!FLoad || (Unless && FLoad->For && FLoad->For->Equals(*Unless))) return;
    FLoad->Abandon.Abandon();
    FLoad.reset();
}

void TKex9XDeviceXFile::HandJobSettings(const TKex9ResourceSettings& Settings, bool Force) {
    // The loader holds the section only while it hands its work over (the read runs
    // outside it); still, a frame never waits for that unless it must.
    std::unique_lock<TKResourceSection> lock(*Section, std::defer_lock);
    if (Force)
        lock.lock();
    else if (!lock.try_lock())
        return;
    if (!FJobSettings || !FJobSettings->Equals(Settings)) FJobSettings = Settings.Clone();
    // A read of another file is of no use any more.
    AbandonLoad(&Settings);
}

void TKex9XDeviceXFile::ApplySettings() {
    TKex9XDeviceMesh::ApplySettings();
    HandJobSettings(*ActiveSettings);
}

bool TKex9XDeviceXFile::OnCreateDevice(bool FromEvent) {
    HandJobSettings(SettingsTaken ? *ActiveSettings : *RequestedSettings);
    return TKex9XDeviceMesh::OnCreateDevice(FromEvent);
}

void TKex9XDeviceXFile::ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) {
    auto* s = dynamic_cast<TKex9XXFileSettings*>(&Settings);
    if (!s) return;
    if (s->Repair) {
        if (XFileExists(s->FileName) && IsXFile(s->FileName)) TKex9XDeviceMesh::ValidateSettings(Settings, Adapt);
        return;
    }
    if (!XFileExists(s->FileName))
        ErrorText += "FILE NOT FOUND. ";
    else if (!IsXFile(s->FileName))
        ErrorText += "Extension not supported. ";
    else
        TKex9XDeviceMesh::ValidateSettings(Settings, Adapt);
}

void TKex9XDeviceXFile::Prepare(const TKex9XXFileSettings& Settings, TPrepared& Out, TKHelperAbandon* Abandon) {
    Out = TPrepared();
    Out.Done = true;
    Out.For = Settings.Clone();
    struct stat info {};
    if (Settings.FileName.empty() || ::stat(FileSystemPath(Settings.FileName).c_str(), &info) != 0) {
        Out.Reason = "the file does not exist";
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        Out.Reason = "it is not a regular file";
        return;
    }
    // The size first: a file above the limit is not read at all.
    if (std::uint64_t(info.st_size) > kXFileMaxBytes) {
        Out.Reason = "the file is too large";
        return;
    }
    Out.Ok = DecodeXFile(Settings.FileName, Out.Geometry, Out.Reason, Abandon);
}

void TKex9XDeviceXFile::PrepareAsync() {
    // Inside the section: the settings are copied for the work, which runs outside
    // it (see the header). Without settings nothing is read; the finishing part then
    // queues the job again.
    const auto* settings = dynamic_cast<const TKex9XXFileSettings*>(FJobSettings.get());
    if (!settings) return;
    if (FLoad) FLoad->Abandon.Abandon();
    auto load = std::make_shared<TLoad>();
    load->For = settings->Clone();
    FLoad = load;
    auto job = std::make_shared<const TKex9XXFileSettings>(*settings);
    auto work = [load, job] {
        TPrepared prepared;
        Prepare(*job, prepared, &load->Abandon);
        std::lock_guard<std::mutex> lock(load->Lock);
        load->Result = std::move(prepared);
    };
    if (!DeferLoaderWork(work)) work();
}

bool TKex9XDeviceXFile::CreateObject() {
    const TKex9XXFileSettings& s = FileSettings();
    TPrepared prepared;
    {
        std::lock_guard<TKResourceSection> lock(*Section);
        if (FLoad) {
            std::lock_guard<std::mutex> result(FLoad->Lock);
            std::swap(prepared, FLoad->Result);
            // A read still running is of no use once the mesh is made without it.
            if (!prepared.Done) FLoad->Abandon.Abandon();
        }
        FLoad.reset();
    }
    Mesh = nullptr;
    MaterialCount = 0;
    TextureFileNames.clear();
    // A background result for settings that changed since is not used. The finishing
    // part of a background load never reads the file on the frame: it asks the loader
    // to read it for the settings it has now.
    if (!prepared.Done || !prepared.For || !prepared.For->Equals(s)) {
        if (InLoaderThread.load()) {
            HandJobSettings(s, true);
            return LoadAgainLater();
        }
        Prepare(s, prepared, nullptr);
    }
    HRESULT hr = D3DERR_INVALIDCALL;
    if (prepared.Ok && D3DDevice)
        hr = CreateMeshFromXFileGeometry(prepared.Geometry, s.Options, D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        Mesh = nullptr;
        // The reason follows, so the log says why the file was refused.
        if (GLog)
            GLog->Warning(Format("couldn't load %s.", Description) +
                          (prepared.Reason.empty() ? std::string() : " " + prepared.Reason + "."));
        if (!prepared.Reason.empty()) ErrorText += prepared.Reason + ". ";
        return false;
    }
    MaterialCount = std::int32_t(prepared.Geometry.Materials.Materials.size());
    TextureFileNames = std::move(prepared.Geometry.Materials.TextureFileNames);
    return true;
}

void TKex9XDeviceXFile::ReleaseObject() {
    if (Mesh && GLog) GLog->Message(Format("destroying %s", Description));
    Mesh = nullptr;
}

std::int32_t TKex9XDeviceXFile::OptimizeAndCountSubsets() {
    SubsetCount = Mesh ? MaterialCount : 0;
    return SubsetCount;
}

TKex9XXFile::TKex9XXFile(bool AAutoApply) : TKex9XMesh(AAutoApply, TKex9XXFileSettings()) { SetName("xfile"); }

std::unique_ptr<TKex9DeviceResource> TKex9XXFile::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9XDeviceXFile>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9XXFile::NewOfSameKind() const { return std::make_unique<TKex9XXFile>(AutoApply); }

// ---------------------------------------------------------------------------
// The library and the node

TKex9XXFileLibrary::TKex9XXFileLibrary(const std::string& AName) : TKLibrary(AName, GXFileLibrary) {}

void TKex9XXFileNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "loads an XFile and returns a mesh + texture-filename(s), if included in the file",
                      "Load");
}

TKex9XXFileNode::TKex9XXFileNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSharedex9ResourceNode(
          Class, ParentPatch, NodeId, [] { return std::make_unique<TKex9XXFile>(true); },
          [] { return std::make_unique<TKex9XXFileSettings>(); }, GXFileLibrary) {
    FilenamePin->SetStringSubType(StringTypeLib()->XFile);
    FilenamePin->SetSliceMode(cmpsmSingle);
    ReloadPin->SetSliceMode(cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSharedex9ResourceNode, EvaluateUpAndRunning);
    MeshOutPin = TKNodePin::New(this, "Mesh", evaluate, KMethod(), KMethod(), cmpdOutput, GXMeshOutSubType, cmpsmManual);
    TextureFileNamePin =
        TKStringPin::New(this, "TextureFileName", evaluate, cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
    MeshOutPin->SetManualSliceCount(0);
    TextureFileNamePin->SetManualSliceCount(0);
    SetPrepareGraphHandler(ZK_METHOD(this, TKex9XXFileNode, PrepareFrame));
}

void TKex9XXFileNode::PrepareFrame(void*, const TKVariant&) {
    // "Mesh" has no slices until a file is loaded, and an output without slices is never
    // pulled: the file is brought up to date here, once per frame.
    UpAndRunningPin->Update(false);
}

bool TKex9XXFileNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9XMesh) {
        Obj = static_cast<IKex9XMesh*>(this);
        return true;
    }
    return TKSharedex9ResourceNode::Supports(Id, Obj);
}

std::int32_t TKex9XXFileNode::CalcSliceCount() {
    const std::int32_t count = FilenamePin->SliceCount > 0 ? 1 : 0;
    // The outputs take the count of the mesh published last: a count changed while the
    // graph is pulled would leave the inputs linked to them with the old one.
    MeshOutPin->SetManualSliceCount(count ? std::int32_t(FTextureNames.size()) : 0);
    TextureFileNamePin->SetManualSliceCount(count ? std::int32_t(FTextureNames.size()) : 0);
    return count;
}

TKex9XDeviceXFile* TKex9XXFileNode::FirstDeviceFile() const {
    TKSharedex9ResourceState* state = GetSliceState(0);
    return state && state->Resource ? dynamic_cast<TKex9XDeviceXFile*>(state->Resource->GetDeviceResourceAt(0))
                                    : nullptr;
}

ComPtr<ID3DXMesh> TKex9XXFileNode::GetMesh(std::int32_t, TKex9Device* Device) {
    auto* file = dynamic_cast<TKex9XDeviceXFile*>(GetDeviceResource(0, Device));
    return file && file->IsReady() ? file->Mesh : ComPtr<ID3DXMesh>();
}

void TKex9XXFileNode::FillSettings(std::int32_t Slice, TKex9ResourceSettings& Settings) {
    auto& s = static_cast<TKex9XXFileSettings&>(Settings);
    s.FileName = TrimBlanks(ResolvedFileName(Slice));
    s.Repair = true;
}

void TKex9XXFileNode::ResourceChanged(std::int32_t Slice) {
    TKSharedex9ResourceState* state = GetSliceState(Slice);
    auto* resource = state ? static_cast<TKex9XMesh*>(state->Resource) : nullptr;
    const std::int32_t subsets = resource ? resource->CountSubsets() : 0;
    TKex9XDeviceXFile* first = FirstDeviceFile();
    FPublished = first;
    FPublishedReady = first && first->IsReady();
    FTextureNames.assign(std::size_t(subsets), std::string());
    for (std::size_t i = 0; first && i < FTextureNames.size() && i < first->TextureFileNames.size(); ++i)
        FTextureNames[i] = first->TextureFileNames[i];
    MeshOutPin->MarkAllSlicesChanged();
    TextureFileNamePin->MarkAllSlicesChanged();
}

void TKex9XXFileNode::UpdateSlices(std::int32_t From, std::int32_t To) {
    TKSharedex9ResourceNode::UpdateSlices(From, To);
    TKex9XDeviceXFile* first = FirstDeviceFile();
    if (first != FPublished || (first && first->IsReady()) != FPublishedReady) ResourceChanged(0);
    const std::int32_t names = std::min(TextureFileNamePin->SliceCount, std::int32_t(FTextureNames.size()));
    for (std::int32_t i = 0; i < names; ++i) TextureFileNamePin->SetString(i, FTextureNames[std::size_t(i)]);
}

void InitXFileNodes() {
    InitLibraries();
    if (!GXFileLibraries) {
        GXFileLibraries = new TKLibraryContainer("All XFile Libraries");
        GXFileLibrary = new TKex9XXFileLibrary("All XFiles");
        GXFileLibraries->DefaultLibrary = GXFileLibrary;
        GXFileLibraries->RegisterEnum(GXFileLibrary, false);
        GAllLibraries->RegisterEnum(GXFileLibraries, true);
    }
    GNodeFactory->Register<TKex9XXFileNode>();
}

void FinalizeXFileNodes() {
    if (!GXFileLibraries) return;
    if (GAllLibraries) GAllLibraries->UnregisterEnum(GXFileLibraries);
    delete GXFileLibrary;
    GXFileLibrary = nullptr;
    delete GXFileLibraries;
    GXFileLibraries = nullptr;
}

}  // namespace zarn
