// Writer and Compress: recording a video stream to an AVI file, and a video
// compressor in the chain before it.
//
//     ... --> Compress (encoder [--> DV Muxer]) --> Writer (AVI Mux --> file writer)
//
// Writer records while "Record" is on: the stream goes through the AVI
// multiplexer into a new file beside the target, which takes the target's name
// when the recording ends whole ("Record" off, another "Filename", the input
// unlinked, the node deleted). A recording the stream or the disk left
// unfinished, or one that got no frame, is dropped, and the previous file
// stays as it was. While not recording, the stream ends in a null renderer.
#pragma once

#include <memory>
#include <string>

#include "nodes/media/DirectShowNodes.h"
#include "utils/FileUtils.h"

namespace zarn {

class TKDiffValuePin;
class TKEnumPin;
class TKEnumSubType;
class TKPPageThread;

class TKFileWrite9 : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Writer"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileWrite9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    // "AVI Mux" while recording, else "Null Renderer".
    std::string GetFilterName() override;
    void AddToGraph() override;
    void RemoveFromGraph() override;
    void UpdatePins() override;
    void ProcessBeforeSource() override;
    void Process() override;

    // The file "Filename" names (resolved against the patch).
    std::string TargetPath();

    TKDiffValuePin* RecordPin;
    TKStringPin* FilenamePin;
    media::ComPtr<IBaseFilter> Mux;
    media::ComPtr<IBaseFilter> NullSink;
    // 0 recording (Mux and the file writer in the graph), 1 not (NullSink).
    std::int32_t Mode = 1;

private:
    void NewFileWriter();
    // InGraph cleared (and the recording ended) when the filter of the mode
    // left the graph behind the node's back.
    void ForgetLostFilters();
    // Commits a whole recording (after the graph stopped), drops any other.
    void EndRecording();
    void ReportNoFrames();
    // Rebuilds for a changed "Record" or "Filename".
    void ApplyRecordChange();
    std::unique_ptr<TKReplacingFile> FRecording;
    // What to log about a recording that ended without a frame ("" none).
    std::string FNoFrames;
    // This frame's change was applied before the source was pulled.
    bool FChangeApplied = false;
};

class TKCompress9 : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Compress"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCompress9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    std::string GetFilterName() override { return CodecName; }
    void AddToGraph() override;
    void RemoveFromGraph() override;
    void UpdatePins() override;
    void Rebuild() override;
    void ReleaseFilter() override;
    void Process() override;
    // Filter := the codec of the "Video Codec" entry (with a DV Muxer behind
    // the DV encoder).
    void SelectCodec();
    // The entry text "Video Codec" holds ("" for none).
    std::string ChosenCodec();

    std::unique_ptr<TKGuidList> Codecs;
    TKEnumSubType* CodecEnum = nullptr;  // "VideoCodecs", the node's own
    TKDiffValuePin* PropertyPagePin;
    TKEnumPin* VideoCodecPin;
    TKDirectShowNodePin* Output;
    std::string CodecName;
    media::ComPtr<IBaseFilter> DVMux;
    std::unique_ptr<TKPPageThread> PageThread;
};

}  // namespace zarn
