#include "nodes/files/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/files/FileNodes.h"
#include "nodes/files/MP3Nodes.h"
#include "nodes/files/SystemFolder.h"

namespace zarn {

void InitFileNodes() {
    EnsureCoreSingletons();
    if (!GEnumSystemFolderType) {
        GEnumSystemFolderType = new TKEnumSubType("System Folder Type");
        GEnumSystemFolderType->AddStrings({"Application", "CurrentPatch", "Windows", "WindowsSystem",
                                           "WindowsTemp", "UserDesktop", "CommonDesktop", "Favorites", "Recent",
                                           "UserStartup", "CommonStartup", "SendTo", "StartMenu", "Programs",
                                           "Fonts", "InternetCache", "InternetCookies", "InternetHistory",
                                           "PrimaryDisk", "RAMDisk", "CDROM"});
        GEnumSystemFolderType->SetDefaultIndex(0);
        AllEnums()->RegisterEnum(GEnumSystemFolderType, true);
    }
    GNodeFactory->Register<TKDirectoryNode>();
    GNodeFactory->Register<TKSubDirectoryNode>();
    GNodeFactory->Register<TKFileReaderNode>();
    GNodeFactory->Register<TKFileWriterNode>();
    GNodeFactory->Register<TKExtractFileNameNode>();
    GNodeFactory->Register<TKFileMoverNode>();
    GNodeFactory->Register<TKFileCopyNode>();
    GNodeFactory->Register<TKFileAgeNode>();
    GNodeFactory->Register<TKFileExistsNode>();
    GNodeFactory->Register<TKThreadedFileCopyNode>();
    GNodeFactory->Register<TKSystemFolderNode>();
    GNodeFactory->Register<TKMP3ParserNode>();
    GNodeFactory->Register<TKM3UParserNode>();
}

void FinalizeFileNodes() { FreeRegisteredEnum(GEnumSystemFolderType); }

}  // namespace zarn
