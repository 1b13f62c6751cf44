// The file and URL source filter: opens a local file or an http(s) URL and
// offers its decoded streams on static output pins "Video" and "Audio" (raw
// video and raw audio), one for each kind of stream a probe of the media
// found. Every media source class (file, URL, the container readers) creates
// this one filter.
//
// A stream of a kind whose pin is left unconnected when the graph starts is
// not decoded: its data is dropped as it leaves the demuxer, and nothing comes
// out of that pin.
//
// Only file, http and https addresses are accepted. The user-info part of a
// URL (user name and password) never appears in the filter's name.
#pragma once

#include <atomic>
#include <string>

#include "platform/media/FilterGraph.h"
#include "platform/media/MediaProbe.h"

namespace zarn::media {

extern const GUID CLSID_AsyncReader;        // local files
extern const GUID CLSID_URLReader;          // URLs
extern const GUID CLSID_WMAsfReader;        // .wmv, .wma, .asf
extern const GUID CLSID_AsxFilter;          // .asx
extern const GUID CLSID_QuickTimeSource;    // .mov, .qt
extern const GUID CLSID_QuickTimeSource2;
extern const GUID CLSID_MatroskaSource;     // .mkv, .mka
extern const GUID CLSID_MatroskaSource2;
extern const GUID CLSID_RealMediaSource;    // .rm and the like

// Whether Clsid is one of the source classes above.
bool IsFileSourceClass(const CLSID& Clsid);

class TKFileSourceFilter : public IBaseFilter {
public:
    explicit TKFileSourceFilter(const CLSID& Clsid);
    // Opens FileName (a path or a file/http/https URL): probes it, then builds
    // the pins. E_INVALIDARG for another scheme, the probe's answer when it
    // failed (TKMediaFacts: not found, no media, timed out), VFW_E_INVALIDMEDIATYPE
    // when it has no audio or video.
    // Once only (a second call: E_UNEXPECTED).
    HRESULT Load(const std::string& FileName);
    // The same with the probe's answer for FileName already there (the probe, which
    // may take long, ran elsewhere; see TKMediaTask). FileName is checked again.
    HRESULT Load(const std::string& FileName, const TKMediaFacts& Facts);
    // Whether a Load succeeded.
    bool Loaded() const { return !FFile.empty(); }
    // The name it was opened with, user-info removed.
    HRESULT GetCurFile(std::string& Name) const;
    // Seconds of media the probe found (0 when unknown).
    double ProbedDuration() const { return FDuration; }
    // Whether the stream can seek (the probe's answer).
    bool ProbedSeekable() const { return FSeekable; }

protected:
    void Starting() override;
    bool DeliversUnconnected(const IPin*) const override { return false; }

private:
    static void OnPadAdded(GstElement* Decoder, GstPad* Pad, void* Self);
    static int OnAutoplugContinue(GstElement* Decoder, GstPad* Pad, GstCaps* Caps, void* Self);
    bool Taken(const std::string& Kind) const;
    GstElement* FVideoIn = nullptr;  // the converters the decoder's pads feed
    GstElement* FAudioIn = nullptr;
    // Whether the pin of each kind is connected, as the graph started.
    std::atomic<bool> FVideoTaken{false}, FAudioTaken{false};
    std::string FFile;
    std::shared_ptr<const TKMediaFile> FOpened;  // the file the source reads, open while it reads it
    double FDuration = 0;
    bool FSeekable = false;
};

// Url without its user-info ("http://user:pw@host/x" -> "http://host/x");
// anything that is no URL is returned as it is.
std::string StripUserInfo(const std::string& Url);
// Whether Text is a URL (a scheme followed by "://").
bool IsUrl(const std::string& Text);
// Whether the scheme of Url is one a source may open (file, http, https).
bool IsAcceptedScheme(const std::string& Url);
// The address every media reader (the source, the detector, the wave player)
// opens FileName (a path or a file, http or https URL) by, checked before
// anything reads it: E_INVALIDARG for another scheme, VFW_E_NOT_FOUND when a
// local file is missing, VFW_E_INVALID_FILE_FORMAT when a local name is no
// regular file (a FIFO or a device would block the reader for ever, a folder
// has nothing to play). The local path, when there is one, goes to Path.
//
// A local file is opened here, once (TKMediaFile): with File given, it
// receives the open file and Uri is the descriptor's address, which the
// reader holds File open for; without, the file is only checked and Uri is
// the name's address.
HRESULT MediaFileUri(const std::string& FileName, std::string& Uri, std::string* Path = nullptr,
                     std::shared_ptr<const TKMediaFile>* File = nullptr);
// The reason a media file was refused, for the log ("" for other answers):
// the answers of MediaFileUri, of the probe (TKMediaFacts) and of the source's
// Load. Reason, the media framework's own words where there are some, follows.
std::string MediaFileRefusal(HRESULT Answer, const std::string& Reason = {});

}  // namespace zarn::media
