#include "nodes/system/SystemServices.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdlib>

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"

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

// A display without a ramp (as a virtual frame buffer has).
class TKNoDisplayGamma final : public IKDisplayGamma {
public:
    bool GetRamp(TKGammaRamp&) override { return false; }
    bool SetRamp(const TKGammaRamp&) override { return false; }
};

class TKNoMonitorPower final : public IKMonitorPower {
public:
    void SetMonitorOn(bool) override {}
};

class TKNoSystemPower final : public IKSystemPower {
public:
    bool Perform(TKPowerAction Action, std::string&) override {
        if (!FSaid.exchange(true) && GLog)
            GLog->Warning(std::string("no power service in this program: ") + PowerActionName(Action) +
                          " and every later power action do nothing");
        return true;
    }

private:
    std::atomic<bool> FSaid{false};
};

TKSilentBell GSilentBell;
TKNoDriveTray GNoDriveTray;
TKNoDisplayGamma GNoDisplayGamma;
TKNoMonitorPower GNoMonitorPower;
TKNoSystemPower GNoSystemPower;
std::atomic<IKBell*> GBell{nullptr};
std::atomic<IKDriveTray*> GDriveTray{nullptr};
std::atomic<IKDisplayGamma*> GDisplayGamma{nullptr};
std::atomic<IKMonitorPower*> GMonitorPower{nullptr};
std::atomic<IKSystemPower*> GSystemPower{nullptr};

template <typename T, typename TDefault>
T& Registered(const std::atomic<T*>& Slot, TDefault& Default) {
    T* value = Slot.load();
    return value ? *value : Default;
}

std::string LocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return std::string();
}

}  // namespace

void SetBell(IKBell* Bell) { GBell.store(Bell); }
IKBell& GetBell() { return Registered(GBell, GSilentBell); }
void SetDriveTray(IKDriveTray* Tray) { GDriveTray.store(Tray); }
IKDriveTray& GetDriveTray() { return Registered(GDriveTray, GNoDriveTray); }
void SetDisplayGamma(IKDisplayGamma* Gamma) { GDisplayGamma.store(Gamma); }
IKDisplayGamma& GetDisplayGamma() { return Registered(GDisplayGamma, GNoDisplayGamma); }
void SetMonitorPower(IKMonitorPower* Power) { GMonitorPower.store(Power); }
IKMonitorPower& GetMonitorPower() { return Registered(GMonitorPower, GNoMonitorPower); }
void SetSystemPower(IKSystemPower* Power) { GSystemPower.store(Power); }
IKSystemPower& GetSystemPower() { return Registered(GSystemPower, GNoSystemPower); }

TKGammaRamp IdentityGammaRamp() {
    TKGammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) ramp.Red[i] = ramp.Green[i] = ramp.Blue[i] = static_cast<std::uint16_t>(i * 257);
    return ramp;
}

const char* PowerActionName(TKPowerAction Action) {
    switch (Action) {
        case paPowerOff:
            return "PowerOff";
        case paReboot:
            return "Reboot";
        case paHalt:
            return "Halt";
        default:
            return "LogOff";
    }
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
