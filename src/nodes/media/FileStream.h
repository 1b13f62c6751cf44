// FileStream: the head of a media patch. Opens a media file or an http(s) URL
// in its graph and offers the streams on "Audio", "Midi" and "Video"; plays,
// pauses, loops between "Start Time" and "End Time", seeks and changes speed.
//
// A file is probed on a thread of its own (a damaged file may take the probe's whole
// limit); the frame that opens it does not wait. The source filter gets its streams
// in the first frame after the answer came, and everything linked to the outputs is
// connected then; until then the outputs offer nothing and "Duration" is 0. A newer
// name supersedes a probe still running.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/media/DirectShowNodes.h"
#include "platform/media/MediaProbe.h"

namespace zarn {

class TKDiffValuePin;

// The texts of the seeking capability bits, in listing order.
std::string SeekingCapabilitiesText(std::uint32_t Capabilities);
// The source filter class for a file or URL (by its extension, case-sensitive).
GUID FileSourceClassFor(const std::string& Text, bool IsUrl);

class TKFileSourceNode9 : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileStream"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileSourceNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);

    void Evaluate() override;
    void AddToGraph() override;
    void RemoveFromGraph() override;
    void UpdatePins() override;
    void Rebuild() override;
    // The file or URL, a URL without its user-info.
    std::string GetFilterName() override;

    // Times in seconds (sign dropped); flags 0 leave that end, 1 set it. With
    // CheckCurrent a position beyond the new stop moves to Current.
    void SetPositions(std::uint32_t CurrentFlags, std::uint32_t StopFlags, double Current, double Stop,
                      bool CheckCurrent);
    void OpenMediaFile();
    // Whether the current file's probe has not answered yet.
    bool Opening() const { return FProbe.Pending(); }
    // Opening, or given a name it has not opened yet (a patch that loads links
    // its nodes before their first frame).
    bool IsOpening() const override;
    // A file read whole that has no stream of the pin's kind says so; one that
    // could not be opened says that (its reason was logged as it was refused).
    std::string NoFilterReason(const TKDirectShowNodePin* Pin) const override;

    TKDiffValuePin* PlayPin;
    TKDiffValuePin* LoopPin;
    TKValuePin* StartTimePin;
    TKValuePin* EndTimePin;
    TKDiffValuePin* DoSeekPin;
    TKDiffValuePin* SeekPositionPin;
    TKDiffValuePin* SpeedPin;
    TKStringPin* FilenamePin;
    TKDirectShowNodePin* AudioPin;
    TKDirectShowNodePin* MidiPin;
    TKDirectShowNodePin* VideoPin;
    TKValuePin* DurationPin;
    TKValuePin* PositionPin;
    TKStringPin* CapabilitiesPin;
    TKValuePin* BytesToReadPin;

    std::string FileName;
    std::uint32_t Capabilities = 0;
    double PositionSeconds = 0;
    bool LoopDone = false;
    bool ProgressAvailable = false;

private:
    void TakeOutFilter();
    void RefuseFile(media::HRESULT Answer, const std::string& Reason = {});
    void FinishOpening(const media::TKMediaFacts& Facts);
    media::TKMediaTask<media::TKMediaFacts> FProbe;
    void BindOutput(TKDirectShowNodePin* Output);
};

}  // namespace zarn
