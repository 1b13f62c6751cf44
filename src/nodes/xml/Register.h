// The XML nodes' unit: creates "WichDTDMode", installs the safe entity loader
// and registers XSLT, XPath, IsWellFormed and IsValid (XML). Called from the
// program's unit table.
#pragma once

namespace zarn {

void InitXmlNodes();
void FinalizeXmlNodes();

}  // namespace zarn
