// The XML writer of patch files: one element per line, nesting shown by
// indentation, so people can read and compare the files.
//
// TPrettyDomToXmlParser walks a node and its subtree and hands every piece to
// its TPrettyXmlStreamBuilder, which writes line breaks and indentation around
// elements and text. Attribute values are written as they are stored (already
// escaped); text is escaped on the way out.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/patch/XmlTree.h"

namespace zarn {

enum TdomNewLineType : unsigned char { nltCRLF, ntlCR, ntlLF };

// Where the writer's bytes go. Write reports false on the first failure and
// ErrorText says why.
class TKXmlOutput {
public:
    virtual ~TKXmlOutput() = default;
    virtual bool Write(std::string_view Bytes) = 0;
    virtual std::string ErrorText() const { return {}; }
};

class TKXmlStringOutput final : public TKXmlOutput {
public:
    bool Write(std::string_view Bytes) override {
        FText.append(Bytes);
        return true;
    }
    const std::string& Text() const { return FText; }
    std::string& Text() { return FText; }

private:
    std::string FText;
};

// Writes to an open C stream through a buffer of BufferSize bytes. Flush
// writes what is buffered; a short write or a stream error is a failure whose
// text is the system's error message.
class TKXmlFileOutput final : public TKXmlOutput {
public:
    explicit TKXmlFileOutput(std::FILE* Stream, std::size_t BufferSize = 0x4000);
    ~TKXmlFileOutput() override;
    bool Write(std::string_view Bytes) override;
    bool Flush();
    std::string ErrorText() const override { return FError; }

private:
    bool Fail(int ErrorNumber);

    std::FILE* FStream;
    std::size_t FBufferSize;
    std::string FBuffer;
    std::string FError;
};

class TPrettyXmlStreamBuilder {
public:
    explicit TPrettyXmlStreamBuilder(TKXmlOutput& Output) : FOutput(Output) {}
    virtual ~TPrettyXmlStreamBuilder() = default;

    // Line breaks and indentation are written.
    bool Formatted = true;
    // Blanks per nesting level.
    int Indent = 3;
    TdomNewLineType NewLine = nltCRLF;
    // Every attribute on a line of its own.
    bool AttributesInNewLine = false;

    // Each handler writes its piece and reports success; the first failure
    // stops the walk.
    virtual bool WriteDocumentType(const TKXmlDocumentType& DocType);
    virtual bool WriteStartTag(const TKXmlElement& Element);
    virtual bool WriteEndTag(const TKXmlElement& Element);
    virtual bool WriteText(const TKXmlText& Text);
    // A line break unless suppressed or Node has no parent, then Indent blanks
    // for every ancestor of Node that has a parent itself.
    virtual bool WriteLineBreak(const TKXmlNode& Node, bool Suppress, int IndentWidth);

    const std::string& ErrorText() const { return FError; }

protected:
    // Writes text of the program (Windows-1252) as UTF-8.
    bool Write(std::string_view Text);
    // Writes bytes as they are: element and attribute names, which come from
    // files and are given back exactly as they were read.
    bool WriteRaw(std::string_view Bytes);

private:
    bool LineBreakAndIndent(const TKXmlNode* Parent, bool Suppress, int IndentWidth);
    TKXmlOutput& FOutput;
    std::string FError;
};

class TPrettyDomToXmlParser {
public:
    explicit TPrettyDomToXmlParser(TKXmlOutput& Output) : FBuilder(Output) {}

    bool GetFormatted() const { return FBuilder.Formatted; }
    void SetFormatted(bool Value) { FBuilder.Formatted = Value; }
    int GetIndent() const { return FBuilder.Indent; }
    void SetIndent(int Value) { FBuilder.Indent = Value; }
    TdomNewLineType GetNewLine() const { return FBuilder.NewLine; }
    void SetNewLine(TdomNewLineType Value) { FBuilder.NewLine = Value; }
    bool GetAttributesInNewLine() const { return FBuilder.AttributesInNewLine; }
    void SetAttributesInNewLine(bool Value) { FBuilder.AttributesInNewLine = Value; }

    // Writes Node and its subtree (a document writes its children). False on
    // the first failed write; ErrorText then says why.
    bool WriteNode(const TKXmlNode& Node);
    const std::string& ErrorText() const { return FBuilder.ErrorText(); }

private:
    bool WriteSubtree(const TKXmlNode& Node);
    TPrettyXmlStreamBuilder FBuilder;
};

}  // namespace zarn
