/*
 * Turns the program's arguments into one action before anything else starts. readCommandLine scans
 * them once and stops at the first one it does not accept. answerCommandLine prints the help, the
 * version or the refusal and gives the exit status; -1 means go on and run.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

namespace {

#if defined(_WIN32)
// Windows programs answer "/?" with their help, and a Windows user reads
// the README.txt beside the program rather than a manual page.
constexpr bool kSlashQuestionIsHelp = true;
const char* const kManual = "README.txt, beside amtone.exe";
#else
constexpr bool kSlashQuestionIsHelp = false;
const char* const kManual = "man amtone";
#endif

// A printf format whose one %s takes kManual, so any literal percent sign in the text must be
// written as %%.
const char* const kHelp =
    "Usage: amtone [--help | --version]\n"
    "An amplitude-modulated sine tone, played and drawn in real time: a 440 Hz\n"
    "carrier whose amplitude a 1 Hz modulator scales, sample by sample.\n"
    "\n"
    "Two menus come first: the output type, then its device (ESC quits).\n"
    "Then the tone plays, its waveforms are drawn in a window, and eight keys\n"
    "change it, in pairs one above the other on a French (AZERTY) keyboard:\n"
    "  a / q   carrier frequency up / down by 10 Hz\n"
    "  z / s   carrier amplitude up / down by 0.01\n"
    "  e / d   modulator frequency up / down by 1 Hz\n"
    "  r / f   modulator amplitude up / down by 0.01\n"
    "The tone is silent until the carrier's amplitude passes 1: press z a few\n"
    "dozen times. To stop, close the window or press Ctrl-C.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "More: %s\n";

bool is(const char* argument, const char* word) { return std::strcmp(argument, word) == 0; }

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    // argv[0] is the program's own name, so the scan starts at 1.
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        // Only the first "--" ends the options. For "-- -h", the "-h" then reaches the last branch
        // and is refused as an unexpected argument.
        if (!optionsEnded && is(argument, "--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (is(argument, "-h") || is(argument, "--help") ||
                                     (kSlashQuestionIsHelp && is(argument, "/?")))) {
            help = true;
        } else if (!optionsEnded && (is(argument, "-V") || is(argument, "--version"))) {
            version = true;
        } else {
            // A lone "-" is not an option, because argument[1] is its terminator; an empty
            // argument stops at argument[0] by short-circuit.
            const bool option = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
            // Returning at once makes a refusal win over what came before: "-h foo" refuses "foo"
            // and shows no help.
            return {CommandLineAction::refuse, argument, option};
        }
    }
    // Help is checked before version, so "-V -h" shows the help.
    if (help) return {CommandLineAction::help, {}, false};
    if (version) return {CommandLineAction::version, {}, false};
    // No arguments, or "--" alone, give the default action: run.
    return {};
}

int answerCommandLine(const CommandLine& line) {
    switch (line.action) {
        case CommandLineAction::run: return -1;
        case CommandLineAction::help: std::printf(kHelp, kManual); break;
        case CommandLineAction::version: std::printf("amtone %s\n", AMTONE_VERSION); break;
        case CommandLineAction::refuse:
            std::fprintf(stderr, "amtone: %s '%s'\nTry 'amtone --help' for more information.\n",
                         line.refusedOption ? "unrecognized option" : "unexpected argument", line.refused.c_str());
            return 2;
    }
    // Help and version go out through buffered stdout; when the flush fails, the status is 1
    // rather than 0.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
