#pragma once

// The program's few options, read before anything else happens: the help,
// the version, and a word the program does not know. With none of them it
// runs as it always has, menus first.

#include <string>

enum class CommandLineAction {
    run,      // no argument: the menus, then the tone
    help,     // -h, --help (and /? on Windows)
    version,  // -V, --version
    refuse,   // anything else: named on standard error, status 2
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::run;
    std::string refused;         // the first argument not understood
    bool refusedOption = false;  // it reads as an option ("-x"), not a word
};

// What the arguments ask for. A word not understood wins over the others,
// so that a typing error is never passed over; then the help, then the
// version. "--" ends the options, and nothing may follow it.
CommandLine readCommandLine(int argc, const char* const* argv);

// Answers the help, the version or a refusal and returns the exit status;
// returns -1 when the program is to run.
int answerCommandLine(const CommandLine& line);
