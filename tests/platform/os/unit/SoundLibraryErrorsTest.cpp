// A machine without a sound card: the sound library's failures (a beep on
// every frame tries to open the device) once reached the error stream raw,
// a line each time. They reach the log instead, once.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../../core/LogCapture.h"
#include "platform/os/LinuxSystemServices.h"

namespace zarn {
namespace {

TEST(SoundLibraryErrors, GoToTheLogOnceNotToTheErrorStream) {
    TKLogCapture log;
    const std::string path = ::testing::TempDir() + "/sound-errors.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ::dup2(file, 2);
    RouteSoundLibraryErrorsToLog();
    for (int attempt = 0; attempt < 3; ++attempt) {
        snd_pcm_t* pcm = nullptr;
        EXPECT_LT(snd_pcm_open(&pcm, "zarn_no_such_sound_device", SND_PCM_STREAM_PLAYBACK, 0), 0);
    }
    RouteSoundLibraryErrorsToLog(false);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::ostringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), "");
    int reported = 0;
    for (const auto& [severity, text] : log.Entries) reported += text.rfind("sound output: ", 0) == 0;
    EXPECT_EQ(reported, 1);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zarn
