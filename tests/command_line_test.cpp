// What the arguments ask for: a word not understood is never passed over,
// and the help comes before the version.

#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"

namespace {

// Puts a program name first, where argv[0] sits, so readCommandLine treats only the listed words
// as arguments. The vector is taken by value, so the insert stays local.
CommandLine read(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "amtone");
    return readCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// Help wins over version in either order. After "--", a later "--help" is refused as a plain word.
// In the table, refusedOption is true only for refused words that start with a dash and are longer
// than a lone dash. "/?" asks for help only on Windows.
TEST(CommandLine, ReadsTheOptionsAndRefusesAnythingElse) {
    using A = CommandLineAction;
    struct Case {
        std::vector<const char*> arguments;
        A action;
        const char* refused;
        // Defaults to false, so cases refusing a plain word can leave it out.
        bool option = false;
    };
    const std::vector<Case> cases = {
        {{}, A::run, ""},
        {{"--"}, A::run, ""},
        {{"-h"}, A::help, ""},
        {{"--help"}, A::help, ""},
        {{"-V"}, A::version, ""},
        {{"--version"}, A::version, ""},
        {{"--version", "--help"}, A::help, ""},
        {{"--help", "--bogus"}, A::refuse, "--bogus", true},
        {{"-x", "--help"}, A::refuse, "-x", true},
        {{"--hel"}, A::refuse, "--hel", true},
        {{"-hV"}, A::refuse, "-hV", true},
        {{"4"}, A::refuse, "4"},
        {{""}, A::refuse, ""},
        {{"-"}, A::refuse, "-"},
        {{"--", "--help"}, A::refuse, "--help"},
#if defined(_WIN32)
        {{"/?"}, A::help, ""},
#else
        {{"/?"}, A::refuse, "/?"},
#endif
    };
    for (const Case& c : cases) {
        const CommandLine line = read(c.arguments);
        std::string shown;
        // Each argument is quoted, so an empty word shows as '' in a failure message.
        for (const char* argument : c.arguments) shown += std::string(" '") + argument + "'";
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.refused, c.refused) << shown;
        EXPECT_EQ(line.refusedOption, c.option) << shown;
    }
}

}  // namespace
