// XML nodes on libxml2 and libxslt. Every parse runs without network access
// and without entity substitution; outside files are read only through the
// entity loader of XmlSafety.h; stylesheets may not write files, create
// folders or use the network, and read files only with Resolve Externals on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumWichDTD;  // Pin, InternalURI

// The text with the first default namespace declaration (xmlns="...") removed.
std::string RemoveDefaultNamespace(const std::string& Text);

// The base of the nodes that read an XML input. Its name must differ from
// the patch document's TKXmlNode: two classes of one name share one virtual
// table and type information in the program, and a node would not be a node.
class TKXmlInputNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "XML"; }
    using TKNode::TKNode;

protected:
    // Any input changed in this frame.
    bool AnyInputChanged() const;
};

class TKXSLTNode : public TKXmlInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "XSLT"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKXSLTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* StylesheetPin;
    TKDiffValuePin* ValidatePin;
    TKDiffValuePin* ResolvePin;
    TKStringPin* OutputPin;
    TKStringPin* MessagePin;
};

class TKXPathGetNode : public TKXmlInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "XPath"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKXPathGetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* QueryPin;
    TKDiffValuePin* ValidatePin;
    TKDiffValuePin* ResolvePin;
    TKStringPin* OutputPin;
    TKValuePin* FormerIndexPin;
    TKStringPin* MessagePin;

    std::string Message = "Ok";

private:
    // Parses the input and runs every distinct query into FAnswers; the
    // count of the answers of every query slice.
    std::int32_t Query();
    bool FRun = false;
    std::int32_t FCount = 0;
    // The answers of each distinct query, and which of them each query slice
    // asked, up to the first query that failed: the output repeats a
    // query's answers for every slice that asks it.
    std::vector<std::vector<TKSharedString>> FAnswers;
    std::vector<std::int32_t> FQueryGroups;
};

class TKIsWellFormedNode : public TKXmlInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IsWellFormed"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIsWellFormedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKValuePin* ResultPin;
    TKStringPin* MessagePin;
};

class TKIsValidNode : public TKXmlInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IsValid"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIsValidNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* DTDPin;
    TKEnumPin* ModePin;
    TKValuePin* ResultPin;
    TKStringPin* MessagePin;
};

}  // namespace zarn
