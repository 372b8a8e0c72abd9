/*
 * Drives setupAudioOutput against the fake audio library and the scripted keys from tests/fakes.h.
 * Each test checks exactly what it prints, which output type and driver it hands the library, and
 * how it ends. The fixture resets both globals before each test, and tests that loop over cases
 * call SetUp() themselves so each case starts clean. Runs that return go through run(); runs that
 * end the process go through EXPECT_START_UP_ENDS, which checks the exit status and the menus
 * printed before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/audio_setup.h"
#include "tests/fakes.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Each menu is framed by lines of 57 dashes, and every expected string is built from this
// constant, so a change of width shows in every comparison.
const std::string kSeparator(57, '-');

// Expected text of the first menu. Tests that reach the driver menu put it in front of
// driverMenu(), because both menus land in one capture.
std::string outputMenu() {
    return kSeparator + "\nOutput Type\n" + kSeparator +
           "\n1 - Direct Sound\n2 - Windows Multimedia Waveout\n3 - ASIO\n4 - NoSound\n" +
           kSeparator + "\nPress a corresponding number or ESC to quit\n";
}

// The lines argument holds the "n - name" entries, each already ending in a newline. An empty
// lines gives the header followed directly by the closing separator, as the empty-driver test
// needs.
std::string driverMenu(const std::string& typeName, const std::string& lines) {
    return kSeparator + "\n" + typeName + " Driver list\n" + kSeparator + "\n" + lines + kSeparator +
           "\nPress a corresponding number or ESC to quit\n";
}

class AudioSetup : public testing::Test {
protected:
    // The fake library and the key queue are globals, so without this reset one test's drivers or
    // leftover keys would feed the next.
    void SetUp() override {
        resetFakeAudio();
        fakeKeys.clear();
    }

    // Runs the start-up and returns what it printed.
    std::string run(bool expectedResult) {
        // Capture starts before the call so the menus printed inside it are kept;
        // GetCapturedStdout then ends the capture.
        CaptureStdout();
        const bool result = setupAudioOutput();
        std::string printed = GetCapturedStdout();
        // This is an EXPECT, not an ASSERT, so the printed text is still returned and compared
        // even when the result is wrong.
        EXPECT_EQ(result, expectedResult);
        return printed;
    }
};

// The process ends inside the start-up; the child process inherits the
// captured stdout, so the parent can read what the child printed before it
// ended. Where the child is a new run of the test program (Windows has no
// fork), the child neither captures again nor reads a capture of its own.
#define EXPECT_START_UP_ENDS(status, printedOut)                                      \
    do {                                                                              \
        if (!testing::internal::InDeathTestChild()) CaptureStdout();                  \
        EXPECT_EXIT(setupAudioOutput(), testing::ExitedWithCode(status), "");         \
        if (!testing::internal::InDeathTestChild()) printedOut = GetCapturedStdout(); \
    } while (0)

// A version below 3.74 must stop setup after its single error line, before any menu and before any
// output type is set.
TEST_F(AudioSetup, RefusesALibraryOlderThan374WithTheVersionLineOnly) {
    fakeAudio.version = 3.73f;
    EXPECT_EQ(run(false),
              "Error : You are using the wrong DLL version!  You should be using version 3.74\n");
    EXPECT_TRUE(fakeAudio.outputsSet.empty());
}

// In the type menu, '5', '0', 'a', newline and the flagged ESC are passed over, and '1' picks type
// 2. In the driver menu, '0' and '9' pick neither of the two drivers, and '2' selects index 1.
// fakeKeys[4] is that ESC; the flag keeps it from counting as a lone ESC that would quit.
TEST_F(AudioSetup, IgnoresOtherKeysThenChoosesTypeAndDriver) {
    fakeAudio.version = 3.74f;
    fakeAudio.drivers = {"Primary", "Speakers"};
    scriptKeys("50a\n\x1b" "1");
    fakeKeys[4].inEscapeSequence = true;  // ESC that starts a cursor key
    scriptKeys("0" "9" "2");
    EXPECT_EQ(run(true), outputMenu() + driverMenu("Direct Sound", "1 - Primary\n2 - Speakers\n"));
    EXPECT_EQ(fakeAudio.outputsSet, std::vector<int>({2}));
    EXPECT_EQ(fakeAudio.driversSet, std::vector<int>({1}));
    EXPECT_EQ(fakeAudio.initCalls, 1);
}

// The codes handed to SOUNDLIB_SetOutput differ from the menu numbers: '1' gives 2, '2' gives 1,
// '3' gives 7 and '4' gives 0.
TEST_F(AudioSetup, EachMenuKeyPassesItsOutputTypeAndNamesItsDriverList) {
    struct Case { char key; int type; const char* header; };
    for (const Case c : {Case{'1', 2, "Direct Sound"}, Case{'2', 1, "Windows Multimedia Waveout"},
                         Case{'3', 7, "ASIO"}, Case{'4', 0, "NoSound"}}) {
        // Calling SetUp() by hand clears outputsSet and the keys left by the previous case.
        SetUp();
        scriptKeys(std::string{c.key} + "1");
        const std::string printed = run(true);
        EXPECT_EQ(fakeAudio.outputsSet, std::vector<int>({c.type})) << c.key;
        EXPECT_NE(printed.find(kSeparator + "\n" + c.header + " Driver list\n"), std::string::npos)
            << c.key;
    }
}

// The header takes its name from SOUNDLIB_GetOutput, overridden here through reportedOutput. Codes
// 3, 8 and -1 get an empty name, so their header line starts with " Driver list".
TEST_F(AudioSetup, DriverListHeaderNamesTheTypeTheLibraryReports) {
    // The library may use another type than the one asked for.
    struct Case { int reported; const char* header; };
    for (const Case c : {Case{3, ""}, Case{4, "Open Sound System"}, Case{5, "Enlightment Sound Daemon"},
                         Case{6, "Alsa"}, Case{8, ""}, Case{-1, ""}}) {
        SetUp();
        fakeAudio.reportedOutput = c.reported;
        scriptKeys("11");
        const std::string printed = run(true);
        // substr skips the first menu, so only the driver menu is compared.
        EXPECT_EQ(printed.substr(outputMenu().size()),
                  driverMenu(c.header, "1 - Primary Sound Driver\n"))
            << c.reported;
    }
}

// Covers three ways to leave: ESC in the type menu, ESC in the driver menu after '4', and the
// input running out after '4'. Each exits with status 0 and has printed only the menus it reached.
TEST_F(AudioSetup, EscapeOrEndOfInputInEitherMenuEndsWithStatusZero) {
    std::string printed;
    scriptKeys("\x1b");
    EXPECT_START_UP_ENDS(0, printed);
    EXPECT_EQ(printed, outputMenu());

    // The exiting run happened in a death-test child, so the parent's queue still holds the
    // earlier keys and must be emptied before the next script.
    fakeKeys.clear();
    scriptKeys("4\x1b");
    EXPECT_START_UP_ENDS(0, printed);
    EXPECT_EQ(printed, outputMenu() + driverMenu("NoSound", "1 - Primary Sound Driver\n"));

    fakeKeys.clear();
    scriptKeys("4");  // then the input ends
    EXPECT_START_UP_ENDS(0, printed);
    EXPECT_EQ(printed, outputMenu() + driverMenu("NoSound", "1 - Primary Sound Driver\n"));
}

// The fake's endByStopSignal exits with status 3. That status shows the stop read in the driver
// menu went down that path rather than being taken as an ESC or the end of input.
TEST_F(AudioSetup, AStopSignalInAMenuEndsByThatSignal) {
    std::string printed;
    scriptKeys("1");
    scriptKey({KeyRead::stopRequested, 0, false});
    EXPECT_START_UP_ENDS(3, printed);
}

// Every signed char except 27 is offered in the ASIO driver menu with no drivers listed. None of
// them may select anything, so only the final ESC ends the run, and no driver lines are printed.
TEST_F(AudioSetup, EmptyDriverListIgnoresEveryKeyButEscape) {
    fakeAudio.drivers = {};
    scriptKeys("3");
    for (int code = -128; code < 128; code++) {
        if (code != 27) scriptKey({KeyRead::key, static_cast<signed char>(code), false});
    }
    scriptKeys("\x1b");
    std::string printed;
    EXPECT_START_UP_ENDS(0, printed);
    EXPECT_EQ(printed, outputMenu() + driverMenu("ASIO", ""));
}

// The codes right after '9' continue the numbering: ':' picks index 9 and ';' picks index 10. The
// menu lists those drivers with two-digit numbers.
TEST_F(AudioSetup, KeysAfterNineChooseTheTenthDriverAndBeyond) {
    fakeAudio.drivers = {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11"};
    scriptKeys("1:");
    run(true);
    EXPECT_EQ(fakeAudio.driversSet, std::vector<int>({9}));

    SetUp();
    fakeAudio.drivers = {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11"};
    scriptKeys("1;");
    const std::string printed = run(true);
    EXPECT_EQ(fakeAudio.driversSet, std::vector<int>({10}));
    EXPECT_NE(printed.find("\n10 - d10\n11 - d11\n"), std::string::npos);
}

TEST_F(AudioSetup, KeysFrom128UpAreNegativeAndChooseNothing) {
    fakeAudio.drivers = {"d1", "d2"};
    scriptKeys("1");
    // 0xB1 is '1' + 128; as a signed code it is negative, never an index.
    for (const int byte : {0x80, 0xB1, 0xB2, 0xFF}) {
        scriptKey({KeyRead::key, static_cast<signed char>(byte), false});
    }
    scriptKeys("2");
    run(true);
    // Only the trailing '2' selects; the four high bytes between the two keys are skipped.
    EXPECT_EQ(fakeAudio.driversSet, std::vector<int>({1}));
}

TEST_F(AudioSetup, BytesOfACursorKeyNeverChooseInAMenu) {
    // Home on some terminals: ESC [ 1 ~. The '1' must not pick anything.
    scriptKeys("4");
    // Every byte, the ESC included, carries the escape-sequence flag, so the sequence neither
    // quits nor selects.
    for (const char c : std::string("\x1b[1~")) scriptKey({KeyRead::key, c, true});
    std::string printed;
    EXPECT_START_UP_ENDS(0, printed);  // input ends with no driver chosen
    EXPECT_EQ(printed, outputMenu() + driverMenu("NoSound", "1 - Primary Sound Driver\n"));
}

// An initResult of 0 makes SOUNDLIB_Init fail. Setup then prints "Error!" and the text for code 6
// from SOUNDLIB_GetError, and returns false.
TEST_F(AudioSetup, InitialisationFailurePrintsErrorAndTheLibraryText) {
    fakeAudio.initResult = 0;
    fakeAudio.initError = 6;
    scriptKeys("11");
    EXPECT_EQ(run(false),
              outputMenu() + driverMenu("Direct Sound", "1 - Primary Sound Driver\n") +
                  "Error!\nSoundcard does not support the features needed for this soundsystem "
                  "(16bit stereo output)\n");
}

// Codes 0 to 18 each have their own text; 19, negative codes and large codes all fall to "Unknown
// error".
TEST(AudioErrorText, NamesEveryCodeAndCallsTheRestUnknown) {
    struct Case { int code; const char* text; };
    const Case cases[] = {
        {0, "No errors"},
        {1, "Cannot call this command after SOUNDLIB_Init.  Call SOUNDLIB_Close first."},
        {2, "This command failed because SOUNDLIB_Init was not called"},
        {3, "Error initializing output device."},
        {4, "The output device is already in use and cannot be reused."},
        {5, "Playing the sound failed."},
        {6, "Soundcard does not support the features needed for this soundsystem (16bit stereo output)"},
        {7, "Error setting cooperative level for hardware."},
        {8, "Error creating hardware sound buffer."},
        {9, "File not found"},
        {10, "Unknown file format"},
        {11, "Error loading file"},
        {12, "Not enough memory "},
        {13, "The version number of this file format is not supported"},
        {14, "An invalid parameter was passed to this function"},
        {15, "Tried to use an EAX command on a non EAX enabled channel or output."},
        {16, "Failed to allocate a new channel"},
        {17, "Recording not supported on this device"},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {-1, "Unknown error"},
        {1000000, "Unknown error"},
    };
    // Streaming c.code into the message names the failing entry.
    for (const Case& c : cases) EXPECT_STREQ(audioErrorText(c.code), c.text) << c.code;
}

}  // namespace
