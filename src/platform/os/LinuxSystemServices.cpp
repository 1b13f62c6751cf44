#include "platform/os/LinuxSystemServices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "core/runtime/Log.h"
#include "nodes/devices/ToneOutput.h"
#include "nodes/system/AudioMixer.h"
#include "nodes/system/SystemServices.h"
#include "utils/SettingsFile.h"

// Xlib last: its macros (None, Bool, Status) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

namespace zarn {

namespace {

// ---------------------------------------------------------------------------
// Bell

class TKDesktopBell final : public IKBell {
public:
    // Every system sound is the desktop's one bell.
    void Ring(TKSystemSound) override {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
    }
};

// ---------------------------------------------------------------------------
// Drive tray

// Drive letters map to device files in [Drives] of zarn.conf ("Z = /dev/sr0");
// the empty letter is the default drive, /dev/cdrom.
std::string DriveDevice(const std::string& Letter) {
    if (Letter.empty()) return "/dev/cdrom";
    for (const auto& [key, value] : ReadSettingsGroup(UserSettingsFilePath(), "Drives"))
        if (key.size() == 1 && std::toupper(static_cast<unsigned char>(key[0])) == Letter[0]) return value;
    return std::string();
}

class TKCdromTray final : public IKDriveTray {
public:
    bool SetDoor(const std::string& Letter, bool Open, bool& CannotOpen, std::string& Error) override {
        const std::string device = DriveDevice(Letter);
        if (device.empty()) {
            CannotOpen = true;
            Error = "no device for drive " + Letter + " in [Drives] of " + UserSettingsFilePath();
            return false;
        }
        const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            CannotOpen = true;
            Error = device + ": " + std::strerror(errno);
            return false;
        }
        if (!Open) ::ioctl(fd, CDROM_LOCKDOOR, 0);
        const int rc = ::ioctl(fd, Open ? CDROMEJECT : CDROMCLOSETRAY, 0);
        const int error = errno;
        ::close(fd);
        if (rc == 0) return true;
        Error = device + ": " + std::strerror(error);
        return false;
    }
};

// ---------------------------------------------------------------------------
// Gamma and monitor power

class TKXDisplay {
public:
    TKXDisplay() : FDisplay(XOpenDisplay(nullptr)) {}
    ~TKXDisplay() {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    TKXDisplay(const TKXDisplay&) = delete;
    TKXDisplay& operator=(const TKXDisplay&) = delete;
    Display* Get() const { return FDisplay; }

private:
    Display* FDisplay;
};

// Entry i of a ramp of Size entries, read from 256.
std::uint16_t Resample(const std::array<std::uint16_t, 256>& From, int I, int Size) {
    if (Size <= 1) return From[0];
    const double pos = I * 255.0 / (Size - 1);
    const int lo = static_cast<int>(pos);
    const int hi = std::min(lo + 1, 255);
    const double f = pos - lo;
    return static_cast<std::uint16_t>(std::lround(From[lo] * (1 - f) + From[hi] * f));
}

class TKXRandrGamma final : public IKDisplayGamma, public IKMonitorPower {
public:
    bool GetRamp(TKGammaRamp& Ramp) override {
        std::lock_guard lock(FLock);
        Display* d = FDisplay.Get();
        if (!d) return false;
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        if (!res) return false;
        bool ok = false;
        for (int c = 0; c < res->ncrtc && !ok; ++c) {
            const int size = XRRGetCrtcGammaSize(d, res->crtcs[c]);
            if (size <= 0) continue;
            XRRCrtcGamma* gamma = XRRGetCrtcGamma(d, res->crtcs[c]);
            if (!gamma) continue;
            for (int i = 0; i < 256; ++i) {
                const int j = size == 1 ? 0 : static_cast<int>(std::lround(i * (size - 1) / 255.0));
                Ramp.Red[i] = gamma->red[j];
                Ramp.Green[i] = gamma->green[j];
                Ramp.Blue[i] = gamma->blue[j];
            }
            XRRFreeGamma(gamma);
            ok = true;
        }
        XRRFreeScreenResources(res);
        return ok;
    }
    bool SetRamp(const TKGammaRamp& Ramp) override {
        std::lock_guard lock(FLock);
        Display* d = FDisplay.Get();
        if (!d) return false;
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        if (!res) return false;
        bool any = false;
        for (int c = 0; c < res->ncrtc; ++c) {
            const int size = XRRGetCrtcGammaSize(d, res->crtcs[c]);
            if (size <= 0) continue;
            XRRCrtcGamma* gamma = XRRAllocGamma(size);
            if (!gamma) continue;
            for (int i = 0; i < size; ++i) {
                gamma->red[i] = Resample(Ramp.Red, i, size);
                gamma->green[i] = Resample(Ramp.Green, i, size);
                gamma->blue[i] = Resample(Ramp.Blue, i, size);
            }
            XRRSetCrtcGamma(d, res->crtcs[c], gamma);
            XRRFreeGamma(gamma);
            any = true;
        }
        XRRFreeScreenResources(res);
        XFlush(d);
        return any;
    }
    void SetMonitorOn(bool On) override {
        std::lock_guard lock(FLock);
        Display* d = FDisplay.Get();
        int event = 0, error = 0;
        if (!d || !DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d)) return;
        DPMSEnable(d);
        DPMSForceLevel(d, On ? DPMSModeOn : DPMSModeOff);
        XFlush(d);
    }

private:
    std::mutex FLock;
    TKXDisplay FDisplay;
};

// ---------------------------------------------------------------------------
// Power through logind

class TKLogindPower final : public IKSystemPower {
public:
    bool Perform(TKPowerAction Action, std::string& Error) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            Error = "no system bus: " + bus.lastError().message().toStdString();
            return false;
        }
        const QString service = "org.freedesktop.login1";
        QDBusInterface manager(service, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", bus);
        QDBusMessage reply;
        if (Action == paLogOff) {
            // The session this program runs in.
            QDBusReply<QDBusObjectPath> session =
                manager.call("GetSessionByPID", static_cast<quint32>(::getpid()));
            if (!session.isValid()) {
                Error = session.error().message().toStdString();
                return false;
            }
            QDBusInterface own(service, session.value().path(), "org.freedesktop.login1.Session", bus);
            reply = own.call("Terminate");
        } else {
            // Never interactive: logind's rules decide, nobody is asked.
            const char* method = Action == paReboot ? "Reboot" : Action == paHalt ? "Halt" : "PowerOff";
            reply = manager.call(method, false);
        }
        if (reply.type() != QDBusMessage::ErrorMessage) return true;
        Error = reply.errorMessage().toStdString();
        return false;
    }
};

// ---------------------------------------------------------------------------
// ALSA: the first card's simple mixer and sine tones

class TKAlsaMixer final : public IKMixer {
public:
    TKAlsaMixer() {
        // No card: no mixer, and no complaints from ALSA's configuration.
        int card = -1;
        if (snd_card_next(&card) < 0 || card < 0) return;
        if (snd_mixer_open(&FMixer, 0) < 0) {
            FMixer = nullptr;
            return;
        }
        if (snd_mixer_attach(FMixer, "default") < 0 || snd_mixer_selem_register(FMixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(FMixer) < 0) {
            snd_mixer_close(FMixer);
            FMixer = nullptr;
            return;
        }
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(FMixer); e; e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) continue;
            if (snd_mixer_selem_has_playback_volume(e)) FPlayback.push_back(e);
            if (snd_mixer_selem_has_capture_switch(e)) FCapture.push_back(e);
        }
    }
    ~TKAlsaMixer() override {
        if (FMixer) snd_mixer_close(FMixer);
    }
    TKAlsaMixer(const TKAlsaMixer&) = delete;
    TKAlsaMixer& operator=(const TKAlsaMixer&) = delete;

    std::vector<TKMixerDestination> Destinations() override {
        std::vector<TKMixerDestination> result;
        if (!FMixer) return result;
        result.push_back({"Playback", {"Volume", "Mute"}, Names(FPlayback)});
        result.push_back({"Capture", {"Volume", "Select"}, Names(FCapture)});
        return result;
    }
    bool GetVolume(std::int32_t Destination, std::int32_t Connection, TKMixerVolume& Volume) override {
        snd_mixer_elem_t* e = Element(Destination, Connection);
        if (!e) return false;
        const bool capture = Destination == 1;
        long min = 0, max = 0, left = 0, right = 0;
        if (capture ? snd_mixer_selem_has_capture_volume(e) : true) {
            (capture ? snd_mixer_selem_get_capture_volume_range : snd_mixer_selem_get_playback_volume_range)(
                e, &min, &max);
            (capture ? snd_mixer_selem_get_capture_volume : snd_mixer_selem_get_playback_volume)(
                e, SND_MIXER_SCHN_FRONT_LEFT, &left);
            if ((capture ? snd_mixer_selem_is_capture_mono : snd_mixer_selem_is_playback_mono)(e))
                right = left;
            else
                (capture ? snd_mixer_selem_get_capture_volume : snd_mixer_selem_get_playback_volume)(
                    e, SND_MIXER_SCHN_FRONT_RIGHT, &right);
        }
        Volume.Left = ToSixteen(left, min, max);
        Volume.Right = ToSixteen(right, min, max);
        Volume.Stereo = !(capture ? snd_mixer_selem_is_capture_mono : snd_mixer_selem_is_playback_mono)(e);
        int on = 1;
        if (capture ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e))
            (capture ? snd_mixer_selem_get_capture_switch : snd_mixer_selem_get_playback_switch)(
                e, SND_MIXER_SCHN_FRONT_LEFT, &on);
        // A capture switch that is on selects the source, as a selecting
        // mute control does.
        Volume.Mute = capture ? on != 0 : on == 0;
        return true;
    }
    void SetVolume(std::int32_t Destination, std::int32_t Connection, std::int32_t Left, std::int32_t Right,
                   bool Mute) override {
        snd_mixer_elem_t* e = Element(Destination, Connection);
        if (!e) return;
        const bool capture = Destination == 1;
        long min = 0, max = 0;
        if (capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e)) {
            (capture ? snd_mixer_selem_get_capture_volume_range : snd_mixer_selem_get_playback_volume_range)(
                e, &min, &max);
            const auto set = capture ? snd_mixer_selem_set_capture_volume : snd_mixer_selem_set_playback_volume;
            set(e, SND_MIXER_SCHN_FRONT_LEFT, FromSixteen(Left, min, max));
            set(e, SND_MIXER_SCHN_FRONT_RIGHT, FromSixteen(Right, min, max));
        }
        if (capture && snd_mixer_selem_has_capture_switch(e))
            snd_mixer_selem_set_capture_switch_all(e, Mute ? 1 : 0);
        else if (!capture && snd_mixer_selem_has_playback_switch(e))
            snd_mixer_selem_set_playback_switch_all(e, Mute ? 0 : 1);
    }

private:
    static std::vector<std::string> Names(const std::vector<snd_mixer_elem_t*>& Elements) {
        std::vector<std::string> names;
        for (snd_mixer_elem_t* e : Elements) names.emplace_back(snd_mixer_selem_get_name(e));
        return names;
    }
    // Connection -1, the line itself, is its first element.
    snd_mixer_elem_t* Element(std::int32_t Destination, std::int32_t Connection) const {
        const std::vector<snd_mixer_elem_t*>* list =
            Destination == 0 ? &FPlayback : Destination == 1 ? &FCapture : nullptr;
        if (!list || list->empty()) return nullptr;
        const std::int32_t i = Connection < 0 ? 0 : Connection;
        return i < static_cast<std::int32_t>(list->size()) ? (*list)[static_cast<std::size_t>(i)] : nullptr;
    }
    static std::int32_t ToSixteen(long V, long Min, long Max) {
        if (Max <= Min) return 0;
        return static_cast<std::int32_t>(std::lround((V - Min) * 65535.0 / (Max - Min)));
    }
    static long FromSixteen(std::int32_t V, long Min, long Max) {
        return Min + std::lround(std::clamp(V, 0, 65535) * static_cast<double>(Max - Min) / 65535.0);
    }

    snd_mixer_t* FMixer = nullptr;
    std::vector<snd_mixer_elem_t*> FPlayback, FCapture;
};

// The sound library's error report, to the log, once in the process.
[[gnu::format(printf, 5, 6)]] void SoundLibraryErrorToLog(const char*, int, const char*, int Err, const char* Fmt,
                                                           ...) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    char text[512];
    va_list args;
    va_start(args, Fmt);
    std::vsnprintf(text, sizeof text, Fmt, args);
    va_end(args);
    std::string line = std::string("sound output: ") + text;
    if (Err != 0) line += std::string(" (") + snd_strerror(Err) + ")";
    if (GLog) GLog->Add(line + "; further sound errors are not logged", cmlWarning);
}

// A sine of the frequency on the default PCM device; returns after the tone.
class TKAlsaTone final : public IKToneOutput {
public:
    void Tone(double Frequency, std::int32_t Milliseconds) override {
        if (Milliseconds <= 0) return;
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
        constexpr unsigned KRate = 48000;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, KRate, 1, 100000) < 0) {
            snd_pcm_close(pcm);
            return;
        }
        const std::size_t frames = static_cast<std::size_t>(KRate) * static_cast<std::size_t>(Milliseconds) / 1000;
        std::vector<std::int16_t> samples(frames);
        for (std::size_t i = 0; i < frames; ++i)
            samples[i] = static_cast<std::int16_t>(
                12000 * std::sin(2 * std::numbers::pi * Frequency * static_cast<double>(i) / KRate));
        std::size_t done = 0;
        while (done < frames) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, frames - done);
            if (n < 0) {
                if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
        snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
    }
};

}  // namespace

struct TKLinuxSystemServices::TKImpl {
    TKDesktopBell Bell;
    TKCdromTray Tray;
    TKXRandrGamma Display;
    TKLogindPower Power;
    TKAlsaMixer Mixer;
    TKAlsaTone Tone;
};

void RouteSoundLibraryErrorsToLog(bool On) { snd_lib_error_set_handler(On ? &SoundLibraryErrorToLog : nullptr); }

// Routed before the mixer opens, which may already fail.
TKLinuxSystemServices::TKLinuxSystemServices()
    : FImpl((RouteSoundLibraryErrorsToLog(), std::make_unique<TKImpl>())) {
    SetBell(&FImpl->Bell);
    SetDriveTray(&FImpl->Tray);
    SetDisplayGamma(&FImpl->Display);
    SetMonitorPower(&FImpl->Display);
    SetSystemPower(&FImpl->Power);
    SetMixer(&FImpl->Mixer);
    SetToneOutput(&FImpl->Tone);
}

TKLinuxSystemServices::~TKLinuxSystemServices() {
    RouteSoundLibraryErrorsToLog(false);
    SetToneOutput(nullptr);
    SetMixer(nullptr);
    SetSystemPower(nullptr);
    SetMonitorPower(nullptr);
    SetDisplayGamma(nullptr);
    SetDriveTray(nullptr);
    SetBell(nullptr);
}

}  // namespace zarn
