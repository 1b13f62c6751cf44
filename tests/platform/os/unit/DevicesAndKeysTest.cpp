#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/input/KeyboardUtils.h"
#include "platform/os/HidApiController.h"
#include "platform/os/QtInput.h"
#include "platform/os/X11KeyMap.h"
#include "utils/FileUtils.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(X11KeyMap, KeySymbolsGetTheirVirtualKeys) {
    struct Case {
        unsigned long KeySym;
        const char* Name;
    };
    const Case cases[] = {
        {XK_a, "A"},           {XK_A, "A"},             {XK_z, "Z"},           {XK_5, "5"},
        {XK_Shift_L, "<SHIFT>"}, {XK_Shift_R, "<SHIFT>"}, {XK_Control_R, "<CONTROL>"}, {XK_Alt_L, "<ALT>"},
        {XK_KP_7, "<NUMPAD7>"}, {XK_KP_Home, "<HOME>"},  {XK_KP_Add, "<ADD>"},   {XK_F1, "<F1>"},
        {XK_F24, "<F24>"},     {XK_Return, "<RETURN>"}, {XK_Escape, "<ESCAPE>"}, {XK_space, "<SPACE>"},
        {XK_Print, "<SNAPSHOT>"}, {XK_Super_L, "<LWIN>"}, {XK_Num_Lock, "<NUMLOCK>"}, {XK_semicolon, "<KEY186>"},
        {XK_bracketleft, "<KEY219>"}, {XK_Left, "<LEFT>"},
    };
    for (const Case& c : cases) EXPECT_EQ(VirtualKeyToName(KeySymToVirtualKey(c.KeySym)), c.Name) << c.KeySym;
    // Keys without a virtual key are not reported.
    EXPECT_EQ(KeySymToVirtualKey(XK_EuroSign), 0);
    EXPECT_EQ(KeySymToVirtualKey(0), 0);
}

TEST(QtInput, KeyEventsAndShiftStates) {
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_A, XK_a), 65);
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Shift, XK_Shift_R), 16);
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_F5, XK_F5), 116);
    // Without a native symbol (offscreen): letters and digits only.
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Q, 0), 81);
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_7, 0), 55);
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Escape, 0), 0);
    EXPECT_EQ(QtShiftState(Qt::ShiftModifier | Qt::ControlModifier, Qt::NoButton, false), ssShift | ssCtrl);
    EXPECT_EQ(QtShiftState(Qt::AltModifier, Qt::LeftButton | Qt::MiddleButton, true),
              ssAlt | ssLeft | ssMiddle | ssDouble);
    EXPECT_EQ(QtShiftState(Qt::NoModifier, Qt::RightButton, false), ssRight);
}

TEST(Hidraw, ReportLengthsComeFromTheKernelsDescriptor) {
    const std::string root = fs::temp_directory_path().string() + "/zarn-hidraw-" + std::to_string(::getpid());
    fs::create_directories(root + "/sys/class/hidraw/hidraw3/device");
    // 4 bytes in, 4 bytes out, no report ids.
    const unsigned char descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                                        0x04, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    SaveStringToFile(std::string(reinterpret_cast<const char*>(descriptor), sizeof(descriptor)),
                     root + "/sys/class/hidraw/hidraw3/device/report_descriptor");
    const TKHidReportLengths lengths = ReadHidrawReportLengths("/dev/hidraw3", root);
    EXPECT_EQ(lengths.Input, 5);
    EXPECT_EQ(lengths.Output, 5);
    EXPECT_EQ(lengths.Feature, 0);
    EXPECT_EQ(ReadHidrawReportLengths("/dev/hidraw4", root).Input, 0);  // no descriptor
    EXPECT_EQ(ReadHidrawReportLengths("/dev/sda", root).Input, 0);      // no hidraw node
    fs::remove_all(root);
}

}  // namespace
}  // namespace zarn
