// Sound files decoded while they change, as the wave player decodes them
// (DecodeSoundFile, piece by piece in the sound decoder helper): a file
// rewritten, cut or swapped during a decode is its whole old sound or a
// failure with its reason, never frames of two files or part of one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MediaTestEnvironment.h"
#include "platform/media/AudioOutputs.h"
#include "platform/media/SoundDecoderProtocol.h"
#include "utils/FileUtils.h"

namespace zarn::media {
namespace {

class SoundFileChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        Dir = std::filesystem::temp_directory_path() / ("zarn-sound-changes-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        SetSoundDecodeStep(nullptr);
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
};

// The story: a WAV rewritten in place after the first piece of a decode (the
// wave player's path) ended "ok" with 28,224 frames of the 440 Hz file and
// 176,576 of the 880 Hz one; MP3 and OGG gave the old start and then frames of
// neither file; a file cut during the decode "ended" with the frames before
// the cut, and OGG and MP3 sometimes "ended" beside "Could not decode
// stream.". Each change comes between the first piece (ten seconds) and the
// rest; the answer must be the file's whole sound as an untouched copy
// decodes, or a failure with its reason.
TEST_F(SoundFileChangesTest, AFileChangedDuringADecodeIsOneWholeSoundOrAFailure) {
    const struct {
        const char* Kind;
        const char* Encoder;  // after raw 16-bit stereo at 44.1 kHz
    } formats[] = {{"wav", "wavenc"},
                   {"mp3", "audioconvert ! lamemp3enc"},
                   {"ogg", "audioconvert ! vorbisenc ! oggmux"},
                   {"flac", "flacenc"}};
    enum class TChange { SavedOver, CutToNothing, CutInHalf, FifoSwappedIn };
    const struct {
        TChange Change;
        const char* Name;
    } changes[] = {{TChange::SavedOver, "saved over by the 880 Hz file"},
                   {TChange::CutToNothing, "cut to 0 bytes"},
                   {TChange::CutInHalf, "cut in half"},
                   {TChange::FifoSwappedIn, "a FIFO renamed over it"}};
    int cases = 0;
    for (const auto& format : formats) {
        // Twelve seconds of a sine (two pieces), at 440 Hz (the file) and at
        // 880 Hz (what is saved over it).
        const auto make = [&](int Hz) {
            const std::string path = (Dir / (std::to_string(Hz) + "." + format.Kind)).string();
            EXPECT_TRUE(testing::RunPipelineToEnd(
                "audiotestsrc freq=" + std::to_string(Hz) +
                " num-buffers=130 samplesperbuffer=4096 ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! " +
                format.Encoder + " ! filesink location=\"" + path + "\""));
            return path;
        };
        const std::string low = make(440), high = make(880);
        // What the decoder answers for each file nobody touches.
        std::vector<float> lowSound, highSound;
        for (const auto& [file, sound] : {std::pair{low, &lowSound}, std::pair{high, &highSound}}) {
            std::string why;
            ASSERT_TRUE(DecodeSoundFile(file, *sound, why)) << file << ": " << why;
            ASSERT_GT(sound->size(), 2 * KSoundPieceFrames) << file;
        }
        ASSERT_NE(lowSound, highSound);

        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(format.Kind) + ", " + change.Name);
            const std::string path = (Dir / (std::string("changing.") + format.Kind)).string();
            std::filesystem::copy_file(low, path, std::filesystem::copy_options::overwrite_existing);
            // Written a while ago, as the files a patch names mostly were: the
            // change shows in the file's times whatever their grain.
            const timespec past[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
            // The change, once the first piece is answered.
            bool changed = false;
            SetSoundDecodeStep([&](std::uint64_t Frames) {
                if (Frames == 0 || changed) return;
                changed = true;
                switch (change.Change) {
                    case TChange::SavedOver: {
                        // In place, as a program that saves without a rename does.
                        std::FILE* in = std::fopen(high.c_str(), "rb");
                        std::FILE* out = std::fopen(path.c_str(), "r+b");
                        ASSERT_TRUE(in && out);
                        ASSERT_EQ(::ftruncate(::fileno(out), 0), 0);
                        char buffer[65536];
                        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                            ASSERT_EQ(std::fwrite(buffer, 1, n, out), n);
                        std::fclose(in);
                        std::fclose(out);
                        break;
                    }
                    case TChange::CutToNothing:
                        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
                        break;
                    case TChange::CutInHalf:
                        ASSERT_EQ(::truncate(path.c_str(), off_t(std::filesystem::file_size(low) / 2)), 0);
                        break;
                    case TChange::FifoSwappedIn: {
                        const std::string fifo = path + ".fifo";
                        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                        ASSERT_EQ(std::rename(fifo.c_str(), path.c_str()), 0);
                        break;
                    }
                }
            });
            std::vector<float> sound;
            std::string why;
            const bool decoded = DecodeSoundFile(path, sound, why);
            SetSoundDecodeStep(nullptr);
            EXPECT_TRUE(changed) << "no piece before the last";
            if (decoded) {
                EXPECT_TRUE(sound == lowSound) << "a sound of " << sound.size() / 2 << " frames, not the file's "
                                               << lowSound.size() / 2;
            } else {
                EXPECT_FALSE(why.empty()) << "a failure without its reason";
                EXPECT_TRUE(sound.empty());
                // A file that changed under the decode says so (a FIFO renamed
                // over the name changes the file the decode reads only in its
                // link count, which a stamp sees as a change too).
                EXPECT_EQ(why, KFileChangedText);
            }
            std::filesystem::remove(path);
            ++cases;
        }
    }
    EXPECT_EQ(cases, 16);
}

}  // namespace
}  // namespace zarn::media
