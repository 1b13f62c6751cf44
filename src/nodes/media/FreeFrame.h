// FreeFrame plug-in nodes. Every plug-in in the program's freeframe folder
// (and its subfolders) becomes a node class of its own, named after the
// plug-in followed by " (FreeFrame DShow9)"; the node loads the plug-in into
// the FreeFrame host filter, makes its parameters input pins and its outputs
// output pins, and hands the pins to the filter once per frame.
//
// Plug-ins run code of their own when loaded, so the program loads only its
// own: files inside the freeframe folder (also after resolving links), owned
// by this user or root and writable by nobody else. The scan reads each
// plug-in's name in a short-lived helper process (bin/freeframe-probe), so a
// plug-in that crashes while loading is logged and skipped, and does so on a
// thread of its own, so a plug-in slow to answer does not hold up the start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "nodes/media/DirectShowNodes.h"
#include "platform/media/FreeFrame.h"

namespace zarn {

class TKSubType;

namespace media {
class IFFPlugIn;
class IFFParameters;
class IFFOutputs;
class IFFUpdateLock;
}  // namespace media

// The folder plug-ins load from: the program folder + "freeframe", or the
// folder a test set (empty: back to the program's).
std::string FreeFrameFolder();
void SetFreeFrameFolderForTests(const std::string& Folder);
// Whether File may be loaded as a plug-in of Folder; Reason says why not.
bool IsLoadableFreeFramePlugin(const std::string& File, const std::string& Folder, std::string& Reason);
// The plug-in's name as the helper process reads it: trimmed, each space an
// underscore; "" when the file is no plug-in or the helper failed (Error says
// how).
std::string GetFreeFrameName(const std::string& File, std::string& Error);
// As GetFreeFrameName; the helper is killed when Cancel (a descriptor, -1 for
// none) turns readable.
std::string ProbeFreeFrameName(const std::string& File, std::string& Error, int Cancel);
// Registers every loadable plug-in of Folder (and its subfolders) with the
// node factory, from the last listed file to the first. Files that may not be
// loaded are logged at once; the names are read in the background and
// registered on the GUI thread as they come (through MainThreadPost), so the
// call never waits for a plug-in. A scan still running is called off.
void ScanFreeFrameFolder(const std::string& Folder);
// Waits for the running scan and registers what it found (the GUI thread).
void FinishFreeFrameScan();
// Calls off the running scan (the program's end).
void CancelFreeFrameScan();
// The node factory's rescan handler: scans FreeFrameFolder().
void ScanFreeFramePlugins(void* Sender, const TKVariant& Value);

class TKFreeFrameWrapper9 : public TKDirectShowDownstreamNode9, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FF"; }
    static std::string GetCategory(const TKNodeClass&) { return "FreeFrame"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // "IsFileWrapper", or a file inside the plug-in folder ending in ".so" or
    // ".dll"; never loads anything to decide.
    static bool AcceptsFile(const TKNodeClass& Self, const std::string& Query, const std::string& Parameter);

    TKFreeFrameWrapper9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // IKFileNode
    void LoadFile(const std::string& AFileName, const std::string& Parameter) override;
    void GetFileName(std::string& Text) override { Text = FileName; }
    void GetName(std::string& Text) override { Text = PluginName + " (FreeFrame DShow9)"; }

    std::string GetCaption() override { return PluginName; }
    std::string GetFilterName() override { return PluginName; }
    std::int32_t CalcSliceCount() override;
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;

    // Hands the pins to the filter (once per frame, with a source).
    void Transfer();

    // One parameter pin: the plug-in's index of its first parameter, its
    // type, and whether it stands for a red, green and blue triple.
    struct TKParameter {
        TKPin* Pin;
        std::int32_t Index;
        std::int32_t Type;
        bool Color;
    };
    // An output: its pin, or none for a type without a pin (the slot keeps
    // the later outputs at their indices).
    struct TKOutput {
        TKPin* Pin;
        std::int32_t Type;
    };

    TKDirectShowNodePin* Output;
    std::string PluginName;
    std::string FileName;
    std::vector<TKParameter> Parameters;  // "Enabled" last (Index -1)
    std::vector<TKOutput> Outputs;
    bool SendAll = true;

private:
    // The pin of the parameter table; Rgb holds the triple's three defaults
    // when Color.
    TKPin* MakeParameterPin(std::int32_t Type, const std::string& Name, const FFMixed& Default, bool Color,
                            const float* Rgb);
    TKPin* MakeOutputPin(std::int32_t Type, const std::string& Name);
    void SendParameter(media::IFFParameters* Params, const TKParameter& P);
    std::vector<std::unique_ptr<TKSubType>> FSubTypes;
};

}  // namespace zarn
