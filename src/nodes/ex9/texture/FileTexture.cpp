#include "nodes/ex9/texture/FileTexture.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

TKLibraryContainer* GTextureLibraries = nullptr;
TKex9TextureLibrary* GTextureLibrary = nullptr;
TKStringSubType* GFileTextureFileType = nullptr;

namespace {

constexpr std::int32_t kTexture = 3, kVolume = 4, kCube = 5;

bool FileExists(const std::string& FileName) {
    std::error_code ec;
    return !FileName.empty() && std::filesystem::is_regular_file(std::filesystem::path(FileName), ec);
}

// The reason given for a name that names no regular file: "FILE NOT FOUND. "
// when nothing is there, else what is there instead ("It is a FIFO, not a
// regular file. "): a FIFO or a device is never read. One look at the name:
// looked at twice, a name that a regular file and a FIFO took in turns was
// said to be missing ("FILE NOT FOUND.") while it was there. Empty when the
// name is a regular file by now: the load says what it found.
std::string NoFileReason(const std::string& FileName) {
    std::string why;
    if (FileName.empty()) return "FILE NOT FOUND. ";
    if (IsRegularFile(FileName, &why)) return std::string();
    if (why.empty() || why == std::strerror(ENOENT)) return "FILE NOT FOUND. ";
    return why + " ";
}

std::string TrimBlanks(const std::string& Text) {
    const std::size_t first = Text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

void TKex9FileTextureSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9FileBasedTextureSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9FileTextureSettings*>(&Source)) FileName = s->FileName;
}

bool TKex9FileTextureSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9FileTextureSettings*>(&Other);
    return o && TKex9FileBasedTextureSettings::Equals(Other) && FileName == o->FileName;
}

void TKex9FileTextureSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9FileBasedTextureSettings::GetDescription(Name, Details);
    Name += FileName;
}

// ---------------------------------------------------------------------------
// Device textures

void TKex9FileBasedDeviceTexture::AdoptImageInfo(TKex9TextureSettings& Settings, const D3DXIMAGE_INFO& Info) {
    if (Settings.Width < 1) Settings.Width = std::int32_t(Info.Width);
    if (Settings.Height < 1) Settings.Height = std::int32_t(Info.Height);
    if (Settings.Depth < 1) Settings.Depth = std::int32_t(Info.Depth);
    if (Settings.MipLevels == -3) Settings.MipLevels = std::int32_t(Info.MipLevels);
    if (Settings.Format == 0) Settings.Format = std::int32_t(Info.Format);
    if (Settings.ResourceType < kTexture || Settings.ResourceType > kCube)
        Settings.ResourceType = std::int32_t(Info.ResourceType);
}

HRESULT TKex9FileBasedDeviceTexture::PrepareFromMemory(const TKex9FileBasedTextureSettings& s, const void* Data,
                                                       std::size_t Size, PreparedTexture& Out) const {
    return PrepareFromMemory(s, Caps ? *Caps : D3DCAPS9{}, Data, Size, Out);
}

HRESULT TKex9FileBasedDeviceTexture::PrepareFromMemory(const TKex9FileBasedTextureSettings& s, const D3DCAPS9& caps,
                                                       const void* Data, std::size_t Size, PreparedTexture& Out) {
    if (Size > kImageMaxFileBytes) return D3DXERR_INVALIDDATA;
    const DWORD usage = s.Usage & ~D3DUSAGE_AUTOGENMIPMAP;
    if (s.ResourceType == kCube)
        return PrepareCubeTextureFromFileInMemory(caps, Data, UINT(Size), UINT(s.Width), UINT(s.MipLevels), usage,
                                                  D3DFORMAT(s.Format), s.Filter, s.MipFilter, s.ColorKey, Out);
    if (s.ResourceType == kVolume)
        return PrepareVolumeTextureFromFileInMemory(caps, Data, UINT(Size), UINT(s.Width), UINT(s.Height),
                                                    UINT(s.Depth), UINT(s.MipLevels), usage, D3DFORMAT(s.Format),
                                                    s.Filter, s.MipFilter, s.ColorKey, Out);
    return PrepareTextureFromFileInMemory(caps, Data, UINT(Size), UINT(s.Width), UINT(s.Height), UINT(s.MipLevels),
                                          usage, D3DFORMAT(s.Format), s.Filter, s.MipFilter, s.ColorKey, Out);
}

HRESULT TKex9FileBasedDeviceTexture::CreateFromPrepared(const PreparedTexture& Prepared) {
    const auto& s = static_cast<const TKex9TextureSettings&>(*ActiveSettings);
    const DWORD usage = s.Usage & ~D3DUSAGE_AUTOGENMIPMAP;
    HRESULT hr;
    if (s.ResourceType == kCube) {
        hr = CreateCubeTextureFromPrepared(D3DDevice.Get(), Prepared, usage, D3DPOOL(s.Pool),
                                           CubeTexture.ReleaseAndGetAddressOf());
        BaseTexture = ComPtr<IDirect3DBaseTexture9>(CubeTexture.Get());
    } else if (s.ResourceType == kVolume) {
        hr = CreateVolumeTextureFromPrepared(D3DDevice.Get(), Prepared, usage, D3DPOOL(s.Pool),
                                             VolumeTexture.ReleaseAndGetAddressOf());
        BaseTexture = ComPtr<IDirect3DBaseTexture9>(VolumeTexture.Get());
    } else {
        hr = ex9::CreateTextureFromPrepared(D3DDevice.Get(), Prepared, usage, D3DPOOL(s.Pool),
                                            Texture.ReleaseAndGetAddressOf());
        BaseTexture = ComPtr<IDirect3DBaseTexture9>(Texture.Get());
    }
    return hr;
}

TKex9FileDeviceTexture::TKex9FileDeviceTexture(TKex9Resource* AOwner, bool CreateNow, double Priority,
                                               TKex9Device* ADevice, const TKex9ResourceSettings* Settings)
    : TKex9FileBasedDeviceTexture(AOwner, CreateNow, Priority, ADevice, Settings) {
    std::lock_guard<TKResourceSection> lock(*Section);
    FJobSettings = ActiveSettings->Clone();
}

TKex9FileDeviceTexture::~TKex9FileDeviceTexture() {
    // The job leaves the loader before the settings it reads go: taken out only
    // by the base's destructor, a job the loader had just entered read them
    // freed. Never waits for a decode (that runs outside the section).
    LeaveLoader();
    ReleaseObject();
}

void TKex9FileDeviceTexture::ReadImageInfo(const TKex9FileTextureSettings& Settings) {
    ImageInfo = D3DXIMAGE_INFO();
    ImageInfoValid = IsD3DXImageFile(Settings.FileName) && FileExists(Settings.FileName) &&
                     SUCCEEDED(D3DXGetImageInfoFromFileA(Settings.FileName.c_str(), &ImageInfo));
    if (!ImageInfoValid) ImageInfo = D3DXIMAGE_INFO();
}

void TKex9FileDeviceTexture::ApplySettings() {
    // A background load reads the description beside the frame, with the pixels.
    if (!(Owner && Owner->LoadAsync)) ReadImageInfo(static_cast<const TKex9FileTextureSettings&>(*RequestedSettings));
    TKex9FileBasedDeviceTexture::ApplySettings();
    // Never waits for a running job (that would stall the frame): a job that runs now
    // prepares the settings it had, and a result for other settings is not used.
    std::unique_lock<TKResourceSection> lock(*Section, std::try_to_lock);
    if (lock.owns_lock() && (!FJobSettings || !FJobSettings->Equals(*ActiveSettings)))
        FJobSettings = ActiveSettings->Clone();
}

void TKex9FileDeviceTexture::ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) {
    auto* s = dynamic_cast<TKex9FileTextureSettings*>(&Settings);
    if (!s) return;
    if (s->Repair) {
        // Without image information nothing is fitted: the load reports what
        // failed, and a missing file is named as missing.
        if (!ImageInfoValid) {
            if (!FileExists(s->FileName)) ErrorText += NoFileReason(s->FileName);
            return;
        }
        if (Adapt) AdoptImageInfo(*s, ImageInfo);
        TKex9FileBasedDeviceTexture::ValidateSettings(Settings, Adapt);
        return;
    }
    if (!FileExists(s->FileName)) {
        ErrorText += NoFileReason(s->FileName);
    } else if (!IsD3DXImageFile(s->FileName)) {
        ErrorText += "Texture Format not supported. ";
    } else {
        if (ImageInfoValid && std::int32_t(ImageInfo.ResourceType) != s->ResourceType)
            ErrorText += Format("Wrong ResourceType. (you tried to create a %s, however in file is a %s). ",
                                D3DResourceTypeToString(DWORD(s->ResourceType)),
                                D3DResourceTypeToString(ImageInfo.ResourceType));
        TKex9FileBasedDeviceTexture::ValidateSettings(Settings, Adapt);
    }
}

bool TKex9FileDeviceTexture::OnResetDevice(bool FromEvent) {
    {
        std::lock_guard<TKResourceSection> lock(*Section);
        FJobSettings = ActiveSettings->Clone();
    }
    return TKex9FileBasedDeviceTexture::OnResetDevice(FromEvent);
}

void TKex9FileDeviceTexture::Prepare(const TKex9FileTextureSettings& s, const D3DCAPS9& Caps, bool Fit,
                                     TPrepared& Out, bool InFrame) {
    Out.Done = true;
    Out.Reason.clear();
    Out.For = s.Clone();
    if (!IsD3DXImageFile(s.FileName)) {
        Out.Result = D3DERR_NOTAVAILABLE;
        Out.Reason = "not an image file name";
        return;
    }
    // The decoder reads the file itself, once: its description fits the
    // settings (with Repair) before the picture is read.
    Out.Result = PrepareTextureFromFile(
        Caps, s.FileName,
        [&](const D3DXIMAGE_INFO& Info, TextureRequest& Request) {
            const TKex9FileTextureSettings* use = &s;
            if (Fit && s.Repair) {
                auto fitted = std::make_unique<TKex9FileTextureSettings>(s);
                AdoptImageInfo(*fitted, Info);
                std::string unused;
                CheckTextureSettings(*fitted, Caps, true, unused);
                use = fitted.get();
                Out.Fitted = std::move(fitted);
            }
            Request.Type = use->ResourceType == kCube     ? D3DRTYPE_CUBETEXTURE
                           : use->ResourceType == kVolume ? D3DRTYPE_VOLUMETEXTURE
                                                          : D3DRTYPE_TEXTURE;
            Request.Width = UINT(use->Width), Request.Height = UINT(use->Height), Request.Depth = UINT(use->Depth);
            Request.MipLevels = UINT(use->MipLevels);
            Request.Usage = use->Usage & ~D3DUSAGE_AUTOGENMIPMAP;
            Request.Format = D3DFORMAT(use->Format);
            Request.Filter = use->Filter, Request.MipFilter = use->MipFilter, Request.ColorKey = use->ColorKey;
            Request.InFrame = InFrame;
        },
        Out.Texture);
    if (FAILED(Out.Result)) Out.Reason = ImageLastError();
}

void TKex9FileDeviceTexture::PrepareAsync() {
    // Inside the section: the settings and the caps are copied for the work,
    // which runs outside it (see the header). Without settings nothing is
    // prepared (CreateObject then loads).
    const auto* settings = dynamic_cast<const TKex9FileTextureSettings*>(FJobSettings.get());
    if (!settings) return;
    auto load = std::make_shared<TLoad>();
    FLoad = load;
    std::shared_ptr<const TKex9FileTextureSettings> job = std::make_shared<TKex9FileTextureSettings>(*settings);
    const D3DCAPS9 caps = Caps ? *Caps : D3DCAPS9{};
    auto work = [load, job, caps] {
        TPrepared prepared;
        Prepare(*job, caps, true, prepared);
        std::lock_guard<std::mutex> lock(load->Lock);
        load->Result = std::move(prepared);
    };
    if (!DeferLoaderWork(work)) work();
}

bool TKex9FileDeviceTexture::SendFailed() {
    FSending.reset();
    ErrorText += ImageLastError() + ". ";
    if (GLog)
        GLog->Warning(Format("%s couldn't be created because of the following reasons: \r\n", Description) +
                      ErrorText);
    return false;
}

bool TKex9FileDeviceTexture::SendSome() {
    bool done = false;
    std::size_t sent = 0;
    // A texture the device fills beside the frame takes none of the budget.
    const HRESULT hr = SendTextureRows(FSending->Texture.Get(), FSending->Cursor,
                                       std::min(FSending->Left, FinishBudgetLeft()), sent, done);
    TakeFinishBudget(sent);
    FSending->Left -= std::min(sent, FSending->Left);
    if (FAILED(hr)) return SendFailed();
    if (!done) {
        GoOnNextFrame();
        return false;
    }
    TakeSent();
    return true;
}

bool TKex9FileDeviceTexture::SendAll() {
    for (;;) {
        bool done = false;
        std::size_t sent = 0;
        const HRESULT hr =
            SendTextureRows(FSending->Texture.Get(), FSending->Cursor, FSending->Left, sent, done);
        FSending->Left -= std::min(sent, FSending->Left);
        if (FAILED(hr)) return SendFailed();
        if (done) break;
        // The device's own thread fills it: the frame that loads the picture
        // waits for that, as it would for sending the levels itself.
        if (sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TakeSent();
    return true;
}

void TKex9FileDeviceTexture::TakeSent() {
    IDirect3DBaseTexture9* made = FSending->Texture.Get();
    if (FSending->Type == D3DRTYPE_CUBETEXTURE)
        CubeTexture = ComPtr<IDirect3DCubeTexture9>(static_cast<IDirect3DCubeTexture9*>(made));
    else if (FSending->Type == D3DRTYPE_VOLUMETEXTURE)
        VolumeTexture = ComPtr<IDirect3DVolumeTexture9>(static_cast<IDirect3DVolumeTexture9*>(made));
    else
        Texture = ComPtr<IDirect3DTexture9>(static_cast<IDirect3DTexture9*>(made));
    BaseTexture = std::move(FSending->Texture);
    FSending.reset();
}

bool TKex9FileDeviceTexture::CreateObject() {
    // A texture the finishing part began sends its next rows.
    if (FSending) {
        if (InLoaderThread.load() && D3DDevice) return SendSome();
        FSending.reset();
    }
    TPrepared prepared;
    {
        std::lock_guard<TKResourceSection> lock(*Section);
        if (FLoad) {
            std::lock_guard<std::mutex> result(FLoad->Lock);
            std::swap(prepared, FLoad->Result);
        }
        FLoad.reset();
    }
    // A background result for the active settings brings the settings fitted to
    // the file it read: they become the active ones.
    if (prepared.Done && prepared.For && prepared.Fitted && prepared.For->Equals(*ActiveSettings)) {
        ActiveSettings->Assign(*prepared.Fitted);
        prepared.For = std::move(prepared.Fitted);
    }
    const TKex9FileTextureSettings& s = FileSettings();
    const bool background = InLoaderThread.load();
    auto refuse = [&] {
        // A background load's refusal is logged here: the loader's own path
        // logs nothing, and the reason (a file the decoder refused) belongs in the log.
        if (background && GLog) {
            ValidateSettings(*ActiveSettings, false);
            if (!ErrorText.empty())
                GLog->Warning(Format("%s couldn't be created because of the following reasons: \r\n", Description) +
                              ErrorText);
        }
        return false;
    };
    // What the load read is what the file holds now (a file that went away reads as none).
    if (prepared.Done) {
        ImageInfoValid = prepared.Texture.Info.Width > 0;
        ImageInfo = ImageInfoValid ? prepared.Texture.Info : D3DXIMAGE_INFO();
    }
    if (s.ResourceType < kTexture || s.ResourceType > kCube || !D3DDevice) {
        if (prepared.Done && FAILED(prepared.Result) && FileExists(s.FileName) && !prepared.Reason.empty())
            ErrorText += prepared.Reason + ". ";
        return refuse();
    }
    // A background result for settings that changed since is not used. The
    // finishing part of a background load never decodes on the frame: it asks
    // the loader to read the file for the settings there are now.
    if (!prepared.Done || !prepared.For || !prepared.For->Equals(s)) {
        if (background) {
            std::lock_guard<TKResourceSection> lock(*Section);
            if (!FJobSettings || !FJobSettings->Equals(s)) FJobSettings = s.Clone();
            return LoadAgainLater();
        }
        prepared = TPrepared();
        Prepare(s, Caps ? *Caps : D3DCAPS9{}, false, prepared, true);
    }
    ImageInfoValid = prepared.Texture.Info.Width > 0;
    ImageInfo = ImageInfoValid ? prepared.Texture.Info : D3DXIMAGE_INFO();
    if (FAILED(prepared.Result)) {
        if (FileExists(s.FileName) && !prepared.Reason.empty()) ErrorText += prepared.Reason + ". ";
        return refuse();
    }
    // The texture takes the levels as they are. In the finishing part it goes to
    // the device in parts, within each frame's budget: a big picture holds no
    // frame. A load in the frame sends them all now: made empty and filled, an
    // 8,192 x 4,096 picture's 170 MB of levels were sent twice (zeros, then the
    // picture) and copied once more on the way.
    {
        std::size_t bytes = 0;
        for (const auto& level : prepared.Texture.Levels) bytes += level.size();
        auto sending = std::make_unique<TSending>();
        if (SUCCEEDED(CreateTextureTakingPrepared(D3DDevice.Get(), prepared.Texture, s.Usage, D3DPOOL(s.Pool),
                                                  sending->Texture.ReleaseAndGetAddressOf()))) {
            sending->Left = bytes;
            sending->Type = prepared.Texture.Type;
            FSending = std::move(sending);
            return background ? SendSome() : SendAll();
        }
        if (prepared.Texture.Levels.empty() || prepared.Texture.Levels[0].empty()) {
            ErrorText += ImageLastError() + ". ";
            return refuse();
        }
    }
    const HRESULT hr = CreateFromPrepared(prepared.Texture);
    if (FAILED(hr)) {
        ErrorText += ImageLastError() + ". ";
        return refuse();
    }
    return true;
}

void TKex9FileDeviceTexture::ReleaseObject() {
    FSending.reset();
    if (BaseTexture && GLog) GLog->Message(Format("destroying %s", Description));
    TKex9FileBasedDeviceTexture::ReleaseObject();
}

TKex9FileTexture::TKex9FileTexture(bool AAutoApply, const TKex9TextureSettings* Settings)
    : TKex9Texture(AAutoApply, Settings) {
    if (!Settings) {
        const TKex9FileTextureSettings defaults;
        CurrentSettings = defaults.Clone();
        NewSettings = defaults.Clone();
    }
}

std::unique_ptr<TKex9DeviceResource> TKex9FileTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9FileDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9FileTexture::NewOfSameKind() const {
    return std::make_unique<TKex9FileTexture>(AutoApply, static_cast<const TKex9TextureSettings*>(CurrentSettings.get()));
}

// ---------------------------------------------------------------------------
// The library and the node

TKex9TextureLibrary::TKex9TextureLibrary(const std::string& AName) : TKLibrary(AName, GTextureLibrary) {
    NilName = StringTypeLib()->ImageFile->Default;
}

void TKex9FileTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKSharedex9ResourceNode::GetNodeInfo(Self, Info);
    Info.Help = "allows image files to be used as textures in the DX window";
}

TKex9FileTextureNode::TKex9FileTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSharedex9ResourceNode(
          Class, ParentPatch, NodeId, [] { return std::make_unique<TKex9FileTexture>(true); },
          [] { return std::make_unique<TKex9FileTextureSettings>(); }, GTextureLibrary) {
    FilenamePin->SetStringSubType(GFileTextureFileType);
    FilenamePin->SetString(0, GFileTextureFileType->Default);
    auto setting = [](auto* Pin) {
        Pin->SetEntryVisibility(0, 1);
        return Pin;
    };
    TypePin = setting(TKEnumPin::New(this, "Type", TKPinMethod(), cmpdInput, GEnumTextureResourceType));
    FormatPin = setting(TKEnumPin::New(this, "Format", TKPinMethod(), cmpdInput, GEnumTextureFormat));
    MipMapCountPin = setting(TKEnumPin::New(this, "Mip Map Count", TKPinMethod(), cmpdInput, GEnumMipMapLevelsFromFile));
    RepairPin = setting(TKValuePin::New(this, "Repair", TKPinMethod(), cmpdInput, GValueBooleanTrue));
    WidthPin = setting(TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueTextureSizeAuto));
    HeightPin = setting(TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueTextureSizeAuto));
    DepthPin = setting(TKValuePin::New(this, "Depth", TKPinMethod(), cmpdInput, GValueTextureSizeAuto));
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSharedex9ResourceNode, EvaluateUpAndRunning);
    TextureOutPin = TKNodePin::New(this, "Texture Out", evaluate, KMethod(), KMethod(), cmpdOutput, GTextureOutSubType);
    auto original = [&](const char* Name, TKValueSubType* SubType) {
        TKValuePin* pin = TKValuePin::New(this, Name, evaluate, cmpdOutput, SubType);
        pin->SetEntryVisibility(0, 2);
        return pin;
    };
    OriginalWidthPin = original("Original Width", GValueTextureSizeAuto);
    OriginalHeightPin = original("Original Height", GValueTextureSizeAuto);
    OriginalDepthPin = original("Original Depth", GValueTextureSizeAuto);
    OriginalMipMapCountPin = original("Original MipMap Count", GValueIntegerMin0);
    // The decoder process takes most of a second to load its libraries: it
    // starts now, beside the patch's opening and its effects' compiles, not in
    // the frame of the first picture (which it held that much longer).
    ex9::codec::PrestartImageDecoder();
}

bool TKex9FileTextureNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKSharedex9ResourceNode::Supports(Id, Obj);
}

ComPtr<IDirect3DBaseTexture9> TKex9FileTextureNode::GetTexture(std::int32_t Slice, TKex9Device* Device) {
    auto* texture = dynamic_cast<TKex9DeviceTexture*>(GetDeviceResource(Slice, Device));
    return texture && texture->IsReady() ? texture->BaseTexture : ComPtr<IDirect3DBaseTexture9>();
}

TKex9Texture* TKex9FileTextureNode::GetTextureResource(std::int32_t Slice) {
    TKSharedex9ResourceState* state = GetSliceState(Slice);
    return state ? static_cast<TKex9Texture*>(state->Resource) : nullptr;
}

void TKex9FileTextureNode::FillSettings(std::int32_t Slice, TKex9ResourceSettings& Settings) {
    auto& s = static_cast<TKex9FileTextureSettings&>(Settings);
    s.FileName = TrimBlanks(ResolvedFileName(Slice));
    s.ResourceType = std::int32_t(
        reinterpret_cast<std::intptr_t>(GEnumTextureResourceType->GetEntryObject(TypePin->GetValidOrd(Slice))));
    s.Width = std::max(WidthPin->GetInteger(Slice), 0);
    s.Height = std::max(HeightPin->GetInteger(Slice), 0);
    s.Depth = std::max(DepthPin->GetInteger(Slice), 0);
    s.Format = std::int32_t(reinterpret_cast<std::intptr_t>(GEnumTextureFormat->GetEntryObject(FormatPin->GetValidOrd(Slice))));
    s.MipLevels = MipMapIndexToLevels(std::max(MipMapCountPin->GetValidOrd(Slice), 0));
    s.Repair = RepairPin->GetValue(Slice) >= 0.5;
}

void TKex9FileTextureNode::ResourceChanged(std::int32_t Slice) { TextureOutPin->MarkSliceChanged(Slice); }

void TKex9FileTextureNode::UpdateSlices(std::int32_t From, std::int32_t To) {
    TKSharedex9ResourceNode::UpdateSlices(From, To);
    TKSharedex9ResourceState* first = GetSliceState(0);
    if (!first || !first->Resource || first->Resource->DeviceCount() < 1) return;
    double* width = OriginalWidthPin->WriteData();
    double* height = OriginalHeightPin->WriteData();
    double* depth = OriginalDepthPin->WriteData();
    double* levels = OriginalMipMapCountPin->WriteData();
    for (std::int32_t s = From; s <= To; ++s) {
        TKSharedex9ResourceState* state = GetSliceState(s);
        auto* texture = state && state->Resource
                            ? dynamic_cast<TKex9FileDeviceTexture*>(state->Resource->GetDeviceResourceAt(0))
                            : nullptr;
        const bool valid = texture && texture->ImageInfoValid;
        width[s] = valid ? texture->ImageInfo.Width : 0;
        height[s] = valid ? texture->ImageInfo.Height : 0;
        depth[s] = valid ? texture->ImageInfo.Depth : 0;
        levels[s] = valid ? texture->ImageInfo.MipLevels : 0;
    }
}

}  // namespace zarn
