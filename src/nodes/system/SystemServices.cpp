#include "nodes/system/SystemServices.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdlib>

namespace zarn {

namespace {

class TKSilentBell final : public IKBell {
public:
    void Ring(TKSystemSound) override {}
};

// No drive is touched: the tray "moves" without a sound.
class TKNoDriveTray final : public IKDriveTray {
public:
    bool SetDoor(const std::string&, bool, bool&, std::string&) override { return true; }
};

TKSilentBell GSilentBell;
TKNoDriveTray GNoDriveTray;
std::atomic<IKBell*> GBell{nullptr};
std::atomic<IKDriveTray*> GDriveTray{nullptr};

std::string LocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return std::string();
}

}  // namespace

void SetBell(IKBell* Bell) { GBell.store(Bell); }
IKBell& GetBell() {
    IKBell* bell = GBell.load();
    return bell ? *bell : GSilentBell;
}

void SetDriveTray(IKDriveTray* Tray) { GDriveTray.store(Tray); }
IKDriveTray& GetDriveTray() {
    IKDriveTray* tray = GDriveTray.load();
    return tray ? *tray : GNoDriveTray;
}

std::string UserCountryName() {
    std::string name = LocaleFromEnvironment();
    // "de_DE.UTF-8@euro": the encoding and the modifier say nothing of the country.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::string();
    const icu::Locale locale(name.c_str());
    if (locale.isBogus() || *locale.getCountry() == '\0') return std::string();
    icu::UnicodeString country;
    locale.getDisplayCountry(icu::Locale::getEnglish(), country);
    std::string result;
    country.toUTF8String(result);
    return result;
}

}  // namespace zarn
