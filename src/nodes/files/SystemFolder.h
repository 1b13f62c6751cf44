// SystemFolder: well-known folders of the system and the user, each with its
// separator at the end, or empty where this system has no such folder.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// The kinds, in the order of the "System Folder Type" enumeration.
enum TKSystemFolderType : std::int32_t {
    sftApplication,
    sftCurrentPatch,
    sftWindows,
    sftWindowsSystem,
    sftWindowsTemp,
    sftUserDesktop,
    sftCommonDesktop,
    sftFavorites,
    sftRecent,
    sftUserStartup,
    sftCommonStartup,
    sftSendTo,
    sftStartMenu,
    sftPrograms,
    sftFonts,
    sftInternetCache,
    sftInternetCookies,
    sftInternetHistory,
    sftPrimaryDisk,
    sftRAMDisk,
    sftCDROM,
};

// "System Folder Type", registered locked in "All Enums" by the file nodes' unit.
extern TKEnumSubType* GEnumSystemFolderType;

// The folder of a kind that needs no patch (CurrentPatch gives empty here).
// Application: the program's folder. Windows "/", WindowsSystem "/usr/lib/",
// WindowsTemp $TMPDIR or "/tmp/", PrimaryDisk "/". The user's desktop from
// the XDG user folders; StartMenu and Programs the user's applications
// folder; Fonts the user's fonts folder; InternetCache the user's cache
// folder; UserStartup the user's autostart folder, CommonStartup the
// system's. RAMDisk: the first tmpfs (or ramfs) mount point; CDROM the mount
// point of a mounted optical drive. CommonDesktop, Favorites, Recent, SendTo,
// InternetCookies and InternetHistory have no counterpart: empty.
std::string SystemFolderPath(TKSystemFolderType Kind);

class TKSystemFolderNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SystemFolder"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSystemFolderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The folder of the file of the node's patch, or empty for a patch never saved.
    std::string CurrentPatchFolder() const;

    TKEnumPin* FolderPin;
    TKDiffValuePin* RescanPin;
    TKStringPin* OutputPin;
    bool FirstEvaluation = true;
};

}  // namespace zarn
