#include "platform/media/FileSource.h"

#include <gst/gst.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace zarn::media {

const GUID CLSID_AsyncReader{0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID CLSID_URLReader{0xE436EBB6, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID CLSID_WMAsfReader{0x187463A0, 0x5BB7, 0x11D3, {0xAC, 0xBE, 0x00, 0x80, 0xC7, 0x5E, 0x24, 0x6E}};
const GUID CLSID_AsxFilter{0x6B6D0800, 0x9ADA, 0x11D0, {0xA5, 0x20, 0x00, 0xA0, 0xD1, 0x01, 0x29, 0xC0}};
const GUID CLSID_QuickTimeSource{0xE41C6AFE, 0x738D, 0x4A56, {0x95, 0x7C, 0xC3, 0x52, 0xF4, 0x1B, 0x32, 0x75}};
const GUID CLSID_QuickTimeSource2{0xE206E4DE, 0xA7EE, 0x4A62, {0xB3, 0xE9, 0x4F, 0xBC, 0x8F, 0xE8, 0x4C, 0x73}};
const GUID CLSID_MatroskaSource{0x55DA30FC, 0xF16B, 0x49FC, {0xBA, 0xA5, 0xAE, 0x59, 0xFC, 0x65, 0xF8, 0x2D}};
const GUID CLSID_MatroskaSource2{0x0A68C3B5, 0x9164, 0x4A54, {0xAF, 0xAF, 0x99, 0x5B, 0x2F, 0xF0, 0xE0, 0xD4}};
const GUID CLSID_RealMediaSource{0x765035B3, 0x5944, 0x4A94, {0x80, 0x6B, 0x20, 0xEE, 0x34, 0x15, 0xF2, 0x6F}};

namespace {

// The scheme of a URL, lower-cased ("" when Text is no URL).
std::string SchemeOf(const std::string& Text) {
    const std::size_t colon = Text.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = Text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// The media type of the first structure of Caps ("" when there is none).
std::string CapsName(GstCaps* Caps) {
    return Caps && !gst_caps_is_empty(Caps) && !gst_caps_is_any(Caps)
               ? gst_structure_get_name(gst_caps_get_structure(Caps, 0))
               : "";
}

// "Video", "Audio" (the pin a stream of that type feeds) or "".
std::string StreamKind(const std::string& CapsName) {
    if (CapsName.rfind("video/", 0) == 0 || CapsName.rfind("image/", 0) == 0) return "Video";
    if (CapsName.rfind("audio/", 0) == 0) return "Audio";
    return {};
}

bool IsRaw(const std::string& CapsName) { return CapsName == "video/x-raw" || CapsName == "audio/x-raw"; }

// Streaming thread: the data of a stream nobody takes goes nowhere; its
// events (segments, flushes, the end) pass on to the unlinked pad. No sink is
// there to report a position or to wait for its end.
GstPadProbeReturn DropData(GstPad*, GstPadProbeInfo*, void*) { return GST_PAD_PROBE_DROP; }

// Whether a demuxer takes Caps apart: a container ("video/x-msvideo",
// "audio/x-wav"), not one stream.
bool IsContainer(GstCaps* Caps) {
    GList* demuxers = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEMUXER, GST_RANK_MARGINAL);
    GList* fitting = gst_element_factory_list_filter(demuxers, Caps, GST_PAD_SINK, FALSE);
    const bool container = fitting != nullptr;
    gst_plugin_feature_list_free(fitting);
    gst_plugin_feature_list_free(demuxers);
    return container;
}

}  // namespace

bool IsFileSourceClass(const CLSID& Clsid) {
    for (const GUID* g : {&CLSID_AsyncReader, &CLSID_URLReader, &CLSID_WMAsfReader, &CLSID_AsxFilter,
                          &CLSID_QuickTimeSource, &CLSID_QuickTimeSource2, &CLSID_MatroskaSource,
                          &CLSID_MatroskaSource2, &CLSID_RealMediaSource})
        if (Clsid == *g) return true;
    return false;
}

bool IsUrl(const std::string& Text) { return !SchemeOf(Text).empty(); }

bool IsAcceptedScheme(const std::string& Url) {
    const std::string scheme = SchemeOf(Url);
    return scheme == "file" || scheme == "http" || scheme == "https";
}

std::string StripUserInfo(const std::string& Url) {
    if (!IsUrl(Url)) return Url;
    const std::size_t start = Url.find("://") + 3;
    const std::size_t end = std::min(Url.find_first_of("/?#", start), Url.size());
    const std::size_t at = Url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return Url;
    return Url.substr(0, start) + Url.substr(at + 1);
}

HRESULT MediaFileUri(const std::string& FileName, std::string& Uri, std::string* Path,
                     std::shared_ptr<const TKMediaFile>* File) {
    Uri.clear();
    if (File) File->reset();
    std::string path;
    if (IsUrl(FileName)) {
        if (!IsAcceptedScheme(FileName)) return E_INVALIDARG;
        Uri = FileName;
        if (SchemeOf(FileName) != "file") return S_OK;
        gchar* local = gst_uri_get_location(FileName.c_str());
        if (!local) return VFW_E_NOT_FOUND;
        path = local;
        g_free(local);
    } else {
        gchar* u = gst_filename_to_uri(FileName.c_str(), nullptr);
        if (!u) return VFW_E_NOT_FOUND;
        Uri = u;
        g_free(u);
        path = FileName;
    }
    // Opened once, without waiting (a link to a regular file is one): a FIFO
    // or a device is refused at once, also one swapped in after a look at the
    // name. The name here is already the file system's.
    // A device is not even opened (opening one may act on it).
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return VFW_E_NOT_FOUND;
    if (!S_ISREG(info.st_mode)) return VFW_E_INVALID_FILE_FORMAT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return VFW_E_NOT_FOUND;
    auto opened = std::make_shared<const TKMediaFile>(fd);
    if (::fstat(fd, &info) != 0) return VFW_E_NOT_FOUND;
    if (!S_ISREG(info.st_mode)) return VFW_E_INVALID_FILE_FORMAT;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (Path) *Path = path;
    if (File) {
        Uri = opened->Uri();
        *File = std::move(opened);
    }
    return S_OK;
}

std::string MediaFileRefusal(HRESULT Answer, const std::string& Reason) {
    std::string why;
    switch (Answer) {
        case E_INVALIDARG: why = "only file, http and https addresses can be opened"; break;
        case VFW_E_NOT_FOUND: why = "the file cannot be found or read"; break;
        case VFW_E_INVALID_FILE_FORMAT: why = "not a regular file (a FIFO, a device or a folder is never read)"; break;
        case VFW_E_UNKNOWN_FILE_TYPE: why = "not a media file this program can read"; break;
        case VFW_E_TIMEOUT: why = "its streams could not be read within the probe's 30 s"; break;
        case VFW_E_INVALIDMEDIATYPE: why = "it holds no video or audio stream"; break;
        default: return "";
    }
    if (!Reason.empty()) why += " (the media framework says: " + Reason + ")";
    return why;
}

TKFileSourceFilter::TKFileSourceFilter(const CLSID& Clsid)
    : IBaseFilter(Clsid, (InitializeMediaLayer(), gst_bin_new("File Source")), "", "") {}

HRESULT TKFileSourceFilter::GetCurFile(std::string& Name) const {
    Name = StripUserInfo(FFile);
    return FFile.empty() ? E_FAIL : S_OK;
}

HRESULT TKFileSourceFilter::Load(const std::string& FileName) {
    if (!FFile.empty()) return E_UNEXPECTED;
    std::string uri;
    std::shared_ptr<const TKMediaFile> file;
    if (const HRESULT hr = MediaFileUri(FileName, uri, nullptr, &file); FAILED(hr)) return hr;
    TKMediaFacts facts = ProbeMediaUri(uri);
    facts.File = std::move(file);
    return Load(FileName, facts);
}

HRESULT TKFileSourceFilter::Load(const std::string& FileName, const TKMediaFacts& Facts) {
    if (!FFile.empty()) return E_UNEXPECTED;
    // The file the probe read, or (an address of the network, a probe given
    // by a test) the name opened now.
    std::string uri;
    std::shared_ptr<const TKMediaFile> file = Facts.File;
    if (file)
        uri = file->Uri();
    else if (const HRESULT hr = MediaFileUri(FileName, uri, nullptr, &file); FAILED(hr))
        return hr;
    FDuration = Facts.Duration;
    FSeekable = Facts.Seekable;
    if (FAILED(Facts.Result)) return Facts.Result;
    const bool hasVideo = Facts.Has(MEDIATYPE_Video);
    const bool hasAudio = Facts.Has(MEDIATYPE_Audio);
    if (!hasVideo && !hasAudio) return VFW_E_INVALIDMEDIATYPE;

    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    if (!source || !decoder) {
        if (source) gst_object_unref(source);
        if (decoder) gst_object_unref(decoder);
        return E_FAIL;
    }
    gst_bin_add_many(GST_BIN(Bin()), source, decoder, nullptr);
    gst_element_link(source, decoder);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&TKFileSourceFilter::OnPadAdded), this);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(&TKFileSourceFilter::OnAutoplugContinue), this);
    // The pins: the outputs of converters that take whatever the decoder gives.
    auto addChain = [this](std::initializer_list<const char*> Factories, const char* PinName) -> GstElement* {
        GstElement* first = nullptr;
        GstElement* last = nullptr;
        for (const char* f : Factories) {
            GstElement* e = gst_element_factory_make(f, nullptr);
            if (!e) return nullptr;
            gst_bin_add(GST_BIN(Bin()), e);
            if (last) gst_element_link(last, e);
            if (!first) first = e;
            last = e;
        }
        GstPad* pad = gst_element_get_static_pad(last, "src");
        AddPin(pad, PinName, PINDIR_OUTPUT);
        gst_object_unref(pad);
        return first;
    };
    if (hasVideo) FVideoIn = addChain({"queue", "videoconvert"}, "Video");
    if (hasAudio) FAudioIn = addChain({"queue", "audioconvert", "audioresample"}, "Audio");
    FFile = FileName;
    FOpened = std::move(file);
    return S_OK;
}

void TKFileSourceFilter::Starting() {
    for (IPin* pin : Pins()) {
        ComPtr<IPin> peer;
        (pin->QueryId() == "Video" ? FVideoTaken : FAudioTaken) = SUCCEEDED(pin->ConnectedTo(peer.Put()));
    }
}

bool TKFileSourceFilter::Taken(const std::string& Kind) const {
    return Kind == "Video" ? FVideoTaken.load() : Kind == "Audio" ? FAudioTaken.load() : false;
}

// Streaming thread: a stream of a kind nobody takes is neither parsed nor
// decoded; a container is always taken apart.
int TKFileSourceFilter::OnAutoplugContinue(GstElement*, GstPad*, GstCaps* Caps, void* Self) {
    const std::string name = CapsName(Caps);
    const std::string kind = StreamKind(name);
    if (kind.empty() || IsRaw(name) || static_cast<TKFileSourceFilter*>(Self)->Taken(kind)) return TRUE;
    return IsContainer(Caps) ? TRUE : FALSE;
}

// Streaming thread: the first decoded stream of each kind whose pin is taken
// feeds that pin; the streams of the other kinds are dropped as they leave
// the demuxer.
void TKFileSourceFilter::OnPadAdded(GstElement*, GstPad* Pad, void* Self) {
    auto* self = static_cast<TKFileSourceFilter*>(Self);
    GstCaps* caps = gst_pad_get_current_caps(Pad);
    if (!caps) caps = gst_pad_query_caps(Pad, nullptr);
    const std::string kind = StreamKind(CapsName(caps));
    if (caps) gst_caps_unref(caps);
    if (kind.empty()) return;
    if (!self->Taken(kind)) {
        gst_pad_add_probe(Pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &DropData, nullptr, nullptr);
        return;
    }
    GstElement* target = kind == "Video" ? self->FVideoIn : self->FAudioIn;
    if (!target) return;
    GstPad* sink = gst_element_get_static_pad(target, "sink");
    if (!gst_pad_is_linked(sink)) gst_pad_link(Pad, sink);
    gst_object_unref(sink);
}

}  // namespace zarn::media
