// The string operation nodes (category "String"): Add joins with a chosen
// separator, Separate splits with quote handling, Subtract removes, Quote
// encloses, Repeat and Multiply repeat, Pad aligns, Add (String Spectral)
// joins the slices of each bin, Caps changes case, Normalize applies a
// Unicode normalisation form, Byte dumps bytes, Diff and Change report
// changes, Length measures, EQ compares, Clean trims and Substitute replaces.
//
// Slices are Windows-1252 byte strings; Normalize and the UTF-8 length read
// UTF-8. Most nodes recompute an output slice only when one of its input
// slices changed in this frame and keep the others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/spreads/SpectralNode.h"
#include "nodes/strings/SliceChanges.h"
#include "utils/StringUtils.h"

namespace zarn {

// The texts put between joined strings ("Intersperse Mode").
enum TKIntersperseMode : std::uint8_t {
    cmimNone, cmimSpace, cmimComma, cmimCommaPlusSpace, cmimSemicolon, cmimColon, cmimPipe, cmimUnixPath,
    cmimDosPath, cmimDash, cmimCarriageReturnLineFeed, cmimCarriageReturn, cmimLineFeed
};
// The separators of Separate ("Separate Intersperse Mode").
enum TKSIntersperseMode : std::uint8_t {
    cmsimNone, cmsimSpace, cmsimComma, cmsimCommaPlusSpace, cmsimSemicolon, cmsimColon, cmsimPipe, cmsimUnixPath,
    cmsimDosPath, cmsimDash, cmsimNewLineAutoDetection
};
// Opening and closing texts of Quote ("Quote Mode").
enum TKQuoteMode : std::uint8_t {
    cmqmNone, cmqmSingle, cmqmDouble, cmqmRichSingle, cmqmRichDouble, cmqmGerman, cmqmFrench, cmqmReverseFrench,
    cmqmQuestion, cmqmPipe, cmqmCurlyBrackets, cmqmRoundBrackets, cmqmSquareBrackets, cmqmAngleBrackets,
    cmqmHTMLComment, cmqmPascalComment, cmqmCComment, cmqmBasicComment, cmqmSpace, cmqmComma, cmqmUnixPath,
    cmqmDosPath, cmqmCarriageReturnLineFeed, cmqmCarriageReturn, cmqmLineFeed
};
// The quoting Separate ignores separators in ("Separate Quote Mode").
enum TKSQuoteMode : std::uint8_t {
    cmsqmNone, cmsqmSingle, cmsqmDouble, cmsqmRichSingle, cmsqmRichDouble, cmsqmGerman, cmsqmFrench,
    cmsqmReverseFrench, cmsqmQuestion, cmsqmPipe, cmsqmCurlyBrackets, cmsqmRoundBrackets, cmsqmSquareBrackets,
    cmsqmAngleBrackets, cmsqmHTMLComment, cmsqmPascalComment, cmsqmBasicComment
};
enum TKNormFormMode : std::uint8_t {
    cmnfCanonicalComposition, cmnfCanonicalDecomposition, cmnfCompatibilityComposition,
    cmnfCompatibilityDecomposition
};
enum TKCapsMode : std::uint8_t { cmcmNone, cmcmLowerCase, cmcmUpperCase, cmcmFirstChar };
enum TKByteMode : std::uint8_t { cmbmNone, cmbmDecimal, cmbmHex };

extern TKEnumSubType* GEnumIntersperseMode;
extern TKEnumSubType* GEnumSIntersperseMode;
extern TKEnumSubType* GEnumQuoteMode;
extern TKEnumSubType* GEnumSQuoteMode;
extern TKEnumSubType* GEnumNormFormMode;
extern TKEnumSubType* GEnumCapsMode;
extern TKEnumSubType* GEnumByteMode;
extern TKEnumSubType* GEnumOccurenceMode;

// The text of an entry (empty for an index outside the table).
std::string_view IntersperseText(std::int32_t Mode);
std::string_view SeparateIntersperseText(std::int32_t Mode);
struct TKQuoteTexts {
    std::string_view Opening;
    std::string_view Closing;
};
TKQuoteTexts QuoteTexts(std::int32_t Mode);
TKQuoteTexts SeparateQuoteTexts(std::int32_t Mode);

// Splits S at Separator, ignoring separators between Opening and Closing
// (Opening empty: no quoting); the quotes themselves are kept with
// KeepQuotes. A separator "\r" first turns every CR LF and LF into CR. An
// empty S gives one empty item; a trailing separator adds none. Separators of
// several characters are found as substrings. Room, when given, is asked for
// the size Items would have before each item is added: at its first false the
// split stops and answers false (an item it added stays).
bool SplitQuoted(std::string_view S, std::string_view Separator, std::string_view Opening,
                 std::string_view Closing, bool KeepQuotes, std::vector<std::string>& Items,
                 const std::function<bool(std::size_t)>& Room = {});

// Nodes of category "String".
class TKStringNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    using TKNode::TKNode;

protected:
    // A text of Length bytes may be built; a longer one is refused with a
    // warning (a count or size of billions would only exhaust the memory).
    bool TextFits(std::int64_t Length);
    // Text repeated Count times (none for a count below 1), or an empty text
    // where that passes TextFits.
    std::string RepeatedText(const std::string& Text, std::int32_t Count);
    // The frame's texts of a node that builds one text of LengthOf(i) bytes
    // for each slice i of Output: Build(i) for each slice of From..To whose
    // inputs changed (FChanges), when the texts of all Output's slices fit
    // the storage limit together (a text beyond KMaxTextBytes counts nothing:
    // it is left empty; the account is asked for what they need beyond the
    // texts Output holds from the last frame). When they do not, "N slices
    // need M MB ..." is said by the node and its frame is refused: its
    // outputs keep the texts of its last whole frame (each text within its
    // own limit, a thousand slices still held 256 GB), and all are built
    // again once they fit.
    template <typename L, typename B>
    // All: every slice is built (the node's inputs came or went).
    void BuildTexts(TKStringPin* Output, std::int32_t From, std::int32_t To, const L& LengthOf, const B& Build,
                    bool All = false);
    TKSliceChanges FChanges;

    // Runs Write, which sets Output's slices From..To, as one: where the
    // program's memory account refuses one of its texts, the refusal is said
    // by the node's name and its frame is refused (its outputs keep the texts
    // of its last whole frame, never some new texts beside some of the last
    // frame's, nor empty ones), and TextsRefused() answers true until a later
    // Write runs whole (a node that writes its changed slices only writes
    // them all then).
    template <typename W>
    void WriteTexts(TKStringPin* Output, std::int32_t From, std::int32_t To, const W& Write);
    bool TextsRefused() const { return FTextsRefused; }

private:
    bool FTextsRefused = false;
};

template <typename W>
void TKStringNode::WriteTexts(TKStringPin*, std::int32_t, std::int32_t, const W& Write) {
    try {
        Write();
        FTextsRefused = false;
    } catch (const EKStorageTooLarge& E) {
        FTextsRefused = true;
        LogRefusal(this, E.what());
        throw EKFrameRefused();
    }
}

template <typename L, typename B>
void TKStringNode::BuildTexts(TKStringPin* Output, std::int32_t From, std::int32_t To, const L& LengthOf,
                              const B& Build, bool All) {
    const std::int32_t count = Output->SliceCount;
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (const std::int64_t length = LengthOf(i); length > 0 && length <= KMaxTextBytes) total += length;
    // The texts of the last frame hold their room already: only what the
    // new ones need beyond them is asked of the account.
    if (count != 0 && !NodeStorageFits(this, count, static_cast<std::size_t>((total + count - 1) / count),
                                       Output->TextLength())) {
        FTextsRefused = true;
        throw EKFrameRefused();
    }
    for (std::int32_t i = From; i <= To; ++i)
        if (All || FTextsRefused || FChanges.Any(i)) Build(i);
    FTextsRefused = false;
    Output->CallRangeUpdated(From, To, true);
}

class TKStringAddNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup = nullptr;
    TKEnumPin* InterspersePin;
    TKStringPin* OutputPin;

private:
    std::string FText;
};

class TKStringSeparateNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Separate"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSeparateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The number of items of every input slice; split again only when an input changed.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // An item and its former index.
    std::size_t OwnBytesPerSlice() const override { return sizeof(std::string) + sizeof(std::int32_t); }

    TKStringPin* InputPin;
    TKEnumPin* InterspersePin;
    TKEnumPin* IgnoreBetweenPin;
    TKDiffValuePin* KeepQuotesPin;
    TKStringPin* OutputPin;
    TKValuePin* FormerIndexPin;

private:
    std::vector<std::string> FItems;
    std::vector<std::int32_t> FIndices;
    bool FSplit = false;
    // The last split was refused: the frame is refused, and the next one splits again.
    bool FSplitRefused = false;
};

class TKStringSubtractNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Subtract"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSubtractNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* Operand1Pin;
    TKStringPin* Operand2Pin;
    TKEnumPin* OccurenceModePin;
    TKStringPin* ResultPin;
};

class TKStringQuoteNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Quote"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringQuoteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* QuoteModePin;
    TKStringPin* OutputPin;
};

// Repeat: "Text" "Count" times; Multiply: "String" "Scalar" times.
class TKStringRepeatNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Repeat"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringRepeatNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* CountPin;
    TKStringPin* TextPin;
    TKStringPin* OutputPin;
};

class TKStringMultiplyNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringMultiplyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* StringPin;
    TKDiffValuePin* ScalarPin;
    TKStringPin* OutputPin;
};

class TKStringPadNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pad"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringPadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* PaddingPin;
    TKDiffValuePin* SizePin;
    TKEnumPin* AlignPin;
    TKStringPin* OutputPin;
};

// Add (String Spectral): each bin's slices joined with the bin's intersperse text.
class TKSpectralStringAddNode : public TKSpectralNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSpectralStringAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Whether "Bin Size", "Intersperse" or "Input" changed.
    bool NeedsEvaluation() override;
    void CalculateBin(std::int64_t First, std::int64_t Last, std::int32_t Bin, std::int32_t Size) override;

    TKStringPin* Input() const { return static_cast<TKStringPin*>(InputPin); }
    TKEnumPin* InterspersePin;
    TKStringPin* OutputPin;

private:
    std::string FText;
};

class TKStringCapsNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Caps"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringCapsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* CapsModePin;
    TKStringPin* OutputPin;
};

class TKStringNormalizeNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Normalize"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringNormalizeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* FormPin;
    TKStringPin* OutputPin;
};

// UTF-8 text normalised to a Unicode normalisation form (NFC, NFD, NFKC,
// NFKD): invalid sequences become U+FFFD and a leading byte-order mark is
// dropped first.
std::string NormalizeUTF8(std::string_view Text, TKNormFormMode Form);

class TKStringByteNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Byte"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringByteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* ModePin;
    TKStringPin* OutputPin;
};

class TKStringDiffNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Diff"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringDiffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* OutputPin;
};

class TKStringChangeNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Change"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringChangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKValuePin* OnChangePin;
};

class TKStringLengthNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Length"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringLengthNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* EncodingPin;
    TKValuePin* CountPin;
};

class TKStringEqualNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "EQ"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringEqualNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* Input1Pin;
    TKStringPin* Input2Pin;
    TKDiffValuePin* CaseSensitivePin;
    TKValuePin* OutputPin;
    TKValuePin* InverseOutputPin;
};

class TKStringCleanNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Clean"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringCleanNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* OutputPin;
};

// Every occurrence of "From"[j] replaced by "To"[n], n counting the
// replacement steps of the whole evaluation (k * n(From) + j for input slice
// k, wrapping by n(To)).
class TKStringSubstituteNode : public TKStringNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Substitute"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSubstituteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The count of "Input" when "From" and "To" have slices, else 0.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* FromPin;
    TKStringPin* ToPin;
    TKStringPin* OutputPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKIntersperseMode, "cmimNone", "cmimSpace", "cmimComma", "cmimCommaPlusSpace", "cmimSemicolon",
              "cmimColon", "cmimPipe", "cmimUnixPath", "cmimDosPath", "cmimDash", "cmimCarriageReturnLineFeed",
              "cmimCarriageReturn", "cmimLineFeed");
ZK_ENUM_NAMES(zarn::TKSIntersperseMode, "cmsimNone", "cmsimSpace", "cmsimComma", "cmsimCommaPlusSpace",
              "cmsimSemicolon", "cmsimColon", "cmsimPipe", "cmsimUnixPath", "cmsimDosPath", "cmsimDash",
              "cmsimNewLineAutoDetection");
ZK_ENUM_NAMES(zarn::TKQuoteMode, "cmqmNone", "cmqmSingle", "cmqmDouble", "cmqmRichSingle", "cmqmRichDouble",
              "cmqmGerman", "cmqmFrench", "cmqmReverseFrench", "cmqmQuestion", "cmqmPipe", "cmqmCurlyBrackets",
              "cmqmRoundBrackets", "cmqmSquareBrackets", "cmqmAngleBrackets", "cmqmHTMLComment",
              "cmqmPascalComment", "cmqmCComment", "cmqmBasicComment", "cmqmSpace", "cmqmComma", "cmqmUnixPath",
              "cmqmDosPath", "cmqmCarriageReturnLineFeed", "cmqmCarriageReturn", "cmqmLineFeed");
ZK_ENUM_NAMES(zarn::TKSQuoteMode, "cmsqmNone", "cmsqmSingle", "cmsqmDouble", "cmsqmRichSingle", "cmsqmRichDouble",
              "cmsqmGerman", "cmsqmFrench", "cmsqmReverseFrench", "cmsqmQuestion", "cmsqmPipe",
              "cmsqmCurlyBrackets", "cmsqmRoundBrackets", "cmsqmSquareBrackets", "cmsqmAngleBrackets",
              "cmsqmHTMLComment", "cmsqmPascalComment", "cmsqmBasicComment");
ZK_ENUM_NAMES(zarn::TKNormFormMode, "cmnfCanonicalComposition", "cmnfCanonicalDecomposition",
              "cmnfCompatibilityComposition", "cmnfCompatibilityDecomposition");
ZK_ENUM_NAMES(zarn::TKCapsMode, "cmcmNone", "cmcmLowerCase", "cmcmUpperCase", "cmcmFirstChar");
ZK_ENUM_NAMES(zarn::TKByteMode, "cmbmNone", "cmbmDecimal", "cmbmHex");
// The text layer's removal modes, published as "Occurence Mode" by the string unit.
ZK_ENUM_NAMES(zarn::TKOccurenceMode, "cmocFirst", "cmocLast", "cmocAll");
