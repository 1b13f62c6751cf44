#include "core/patch/PrettyXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarn {

namespace {

// Built once: the three line-break texts.
const std::string_view KNewLineTexts[] = {"\r\n", "\r", "\n"};

// XML allows no control character other than tab, line feed and carriage
// return, not even as a character reference: written raw (a comment with
// pasted bytes 0x01 0x02) they made the file unreadable to every other XML
// tool. They are written as the references "&x01;" to "&x1F;" (and "&x00;"),
// which the patch reader turns back into the same bytes.
bool IsForbiddenControl(char Ch) {
    const auto code = static_cast<unsigned char>(Ch);
    return code < 0x20 && Ch != '\t' && Ch != '\n' && Ch != '\r';
}

std::string_view WithoutControls(std::string_view Text, std::string& Buffer) {
    if (std::find_if(Text.begin(), Text.end(), IsForbiddenControl) == Text.end()) return Text;
    static constexpr char KHex[] = "0123456789ABCDEF";
    Buffer.clear();
    for (char ch : Text) {
        if (!IsForbiddenControl(ch)) {
            Buffer += ch;
            continue;
        }
        const auto code = static_cast<unsigned char>(ch);
        Buffer += "&x";
        Buffer += KHex[code >> 4];
        Buffer += KHex[code & 15];
        Buffer += ';';
    }
    return Buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKXmlFileOutput

TKXmlFileOutput::TKXmlFileOutput(std::FILE* Stream, std::size_t BufferSize)
    : FStream(Stream), FBufferSize(BufferSize == 0 ? 1 : BufferSize) {
    FBuffer.reserve(FBufferSize);
}

TKXmlFileOutput::~TKXmlFileOutput() = default;

bool TKXmlFileOutput::Fail(int ErrorNumber) {
    if (FError.empty()) FError = ErrorNumber != 0 ? std::strerror(ErrorNumber) : "write error";
    return false;
}

bool TKXmlFileOutput::Write(std::string_view Bytes) {
    if (!FError.empty()) return false;
    if (FBuffer.size() + Bytes.size() > FBufferSize) {
        if (!Flush()) return false;
        if (Bytes.size() >= FBufferSize) {
            errno = 0;
            if (std::fwrite(Bytes.data(), 1, Bytes.size(), FStream) != Bytes.size()) return Fail(errno);
            return true;
        }
    }
    FBuffer.append(Bytes);
    return true;
}

bool TKXmlFileOutput::Flush() {
    if (!FError.empty()) return false;
    if (FBuffer.empty()) return true;
    errno = 0;
    std::size_t wanted = FBuffer.size();
    std::size_t written = std::fwrite(FBuffer.data(), 1, wanted, FStream);
    FBuffer.clear();
    if (written != wanted) return Fail(errno);
    return true;
}

// ---------------------------------------------------------------------------
// TPrettyXmlStreamBuilder

bool TPrettyXmlStreamBuilder::WriteRaw(std::string_view Bytes) {
    if (!FError.empty()) return false;
    if (!FOutput.Write(Bytes)) {
        FError = FOutput.ErrorText();
        if (FError.empty()) FError = "write error";
        return false;
    }
    return true;
}

bool TPrettyXmlStreamBuilder::Write(std::string_view Text) {
    // Characters outside the code page are held as references and go out as themselves.
    for (char ch : Text)
        if (static_cast<unsigned char>(ch) >= 0x80 || ch == '&') return WriteRaw(AnsiToUtf8(Text));
    return WriteRaw(Text);
}

bool TPrettyXmlStreamBuilder::LineBreakAndIndent(const TKXmlNode* Parent, bool Suppress, int IndentWidth) {
    const TKXmlNode* p = Parent;
    if (p != nullptr && !Suppress && !Write(KNewLineTexts[NewLine])) return false;
    if (IndentWidth <= 0) return true;
    const std::string blanks(static_cast<std::size_t>(IndentWidth), ' ');
    while (p != nullptr && p->ParentNode() != nullptr) {
        if (!Write(blanks)) return false;
        p = p->ParentNode();
    }
    return true;
}

bool TPrettyXmlStreamBuilder::WriteLineBreak(const TKXmlNode& Node, bool Suppress, int IndentWidth) {
    return LineBreakAndIndent(Node.ParentNode(), Suppress, IndentWidth);
}

bool TPrettyXmlStreamBuilder::WriteDocumentType(const TKXmlDocumentType& DocType) {
    if (!WriteRaw("<!DOCTYPE ") || !WriteRaw(DocType.Name()) || !WriteRaw(" ")) return false;
    if (!DocType.SystemId().empty() &&
        !(WriteRaw(" SYSTEM \"") && Write(DocType.SystemId()) && WriteRaw("\"")))
        return false;
    return WriteRaw(" >");
}

bool TPrettyXmlStreamBuilder::WriteStartTag(const TKXmlElement& Element) {
    if (Formatted) {
        const TKXmlNode* parent = Element.ParentNode();
        bool suppress = parent != nullptr && parent->NodeType() == xntDocument;
        if (!WriteLineBreak(Element, suppress, Indent)) return false;
    }
    if (!WriteRaw("<") || !WriteRaw(Element.TagName())) return false;
    for (std::size_t i = 0; i < Element.AttributeCount(); ++i) {
        // An attribute line sits one level deeper than its element.
        if (Formatted && AttributesInNewLine && !LineBreakAndIndent(&Element, false, Indent)) return false;
        std::string buffer;
        if (!WriteRaw(" ") || !WriteRaw(Element.AttributeName(i)) || !WriteRaw("=\"") ||
            !Write(WithoutControls(Element.AttributeValue(i), buffer)) || !WriteRaw("\""))
            return false;
    }
    return WriteRaw(Element.HasChildNodes() ? ">" : "/>");
}

bool TPrettyXmlStreamBuilder::WriteEndTag(const TKXmlElement& Element) {
    if (!Element.HasChildNodes()) return true;  // closed by "/>"
    if (Formatted) {
        bool onlyText = Element.ChildNodeCount() == 1 && Element.ChildNode(0)->NodeType() == xntText;
        if (!onlyText && !WriteLineBreak(Element, false, Indent)) return false;
    }
    return WriteRaw("</") && WriteRaw(Element.TagName()) && WriteRaw(">");
}

bool TPrettyXmlStreamBuilder::WriteText(const TKXmlText& Text) {
    std::string escaped;
    escaped.reserve(Text.Data().size());
    for (char ch : Text.Data()) {
        switch (ch) {
            case '\r':
                escaped += "&#xD;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += ch;
        }
    }
    const TKXmlNode* parent = Text.ParentNode();
    if (Formatted && parent != nullptr && parent->ChildNodeCount() >= 2 &&
        !WriteLineBreak(Text, false, Indent))
        return false;
    std::string buffer;
    return Write(WithoutControls(escaped, buffer));
}

// ---------------------------------------------------------------------------
// TPrettyDomToXmlParser

bool TPrettyDomToXmlParser::WriteSubtree(const TKXmlNode& Node) {
    switch (Node.NodeType()) {
        case xntDocument:
            for (const TKXmlNode* c : Node.ChildNodes())
                if (!WriteSubtree(*c)) return false;
            return true;
        case xntDocumentType:
            return FBuilder.WriteDocumentType(static_cast<const TKXmlDocumentType&>(Node));
        case xntText:
            return FBuilder.WriteText(static_cast<const TKXmlText&>(Node));
        case xntElement: {
            const auto& e = static_cast<const TKXmlElement&>(Node);
            if (!FBuilder.WriteStartTag(e)) return false;
            for (const TKXmlNode* c : e.ChildNodes())
                if (!WriteSubtree(*c)) return false;
            return FBuilder.WriteEndTag(e);
        }
    }
    return true;
}

bool TPrettyDomToXmlParser::WriteNode(const TKXmlNode& Node) { return WriteSubtree(Node); }

}  // namespace zarn
