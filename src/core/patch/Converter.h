// The file-version converter: node classes and pins are renamed from one
// program version to the next, and a patch saved by another version is
// rewritten by the renaming rules of every version between its own and the
// running one before it is performed.
//
// The rules file "difff.xml" in the program's folder:
//   <CONZARNERTER>
//     <PATCH version="33beta7.4">
//       <RULE old="A" new="B">          one element per renamed node class
//         <PIN old="x" new="y"/>        its renamed pins
//       </RULE>
//     </PATCH>
//     ... (ascending versions)
//   </CONZARNERTER>
// Tags of rules and pin renames are not looked at. Names compare upper-cased;
// replacements are taken as written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/patch/PatchDocument.h"
#include "core/patch/XmlTree.h"

namespace zarn {

class TKConzarnerter : public IKPatchConverter {
public:
    // Parses the rules file. A missing file raises the file error, a malformed
    // one the parser's error, another document element "no CONZARNERTER tag
    // found." (std::runtime_error); each fails the load of the patch.
    // ProgramFolder (with its separator) is where "modules", "effects" and
    // "freeframe" are looked for by the conversion of very old patches.
    TKConzarnerter(const std::string& RulesFileName, const std::string& ProgramFolder);

    bool NeedsConversion(TKPatchAction* Action, const std::string& SystemId,
                         const std::string& FileName) override;
    // Meaningful in check-only mode: true when some rule applies.
    bool Convert(TKPatchAction* Action, const std::string& SystemId, bool CheckOnly,
                 const std::string& FileName) override;

    // major * 10000000000 + minor * 1000000 + build ("33beta13.1" gives 330013000001).
    static std::int64_t VersionNumber(const std::string& VersionText);

    TKXmlElement* Rules = nullptr;
    TKPatchAction* ConvertedAction = nullptr;
    std::string FileName;
    std::int64_t PatchVersionNumber = 0;
    std::string FromSide = "old";
    std::string ToSide = "new";

private:
    void ConvertNodes(TKXmlElement* VersionElement);
    bool ConvertNode(TKNodeAction* Node, TKXmlElement* VersionElement);
    bool NeedsNodeConversion(TKXmlElement* VersionElement);
    bool NodeNeedsConversion(TKNodeAction* Node, TKXmlElement* VersionElement);
    bool IsLegacyName(const std::string& UpperName) const;
    // The ":MODULES:", ":EFFECTS:" or ":FREEFRAME:" path for a legacy name; empty when none.
    std::string LegacyPath(const std::string& UpperName) const;
    TKXmlElement* FindRule(TKXmlElement* VersionElement, const std::string& UpperName) const;

    TKXmlDocument FParsed;
    std::string FProgramFolder;
};

// The FreeFrame name of a plug-in library: its "plugMain" asked for the
// plug-in information (function 0), the 16-character name trimmed, blanks
// replaced by "_". Empty when the library cannot be loaded or has no "plugMain".
std::string FreeFramePluginName(const std::string& LibraryFileName);

// The converter from "difff.xml" in the program folder (GPatchFactory's, or
// the executable's).
std::unique_ptr<IKPatchConverter> CreateFileVersionConverter();
// Registers CreateFileVersionConverter with the patch documents (start-up).
void RegisterFileVersionConverter();

}  // namespace zarn
