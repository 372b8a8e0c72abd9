#pragma once

// The console as the program's output sees it.

// Makes every line of standard output appear at once, also when it is a
// pipe, and the console show the program's text as it is written: device
// names come as UTF-8 from the sound system. Whatever it changes in the
// console is put back at exit.
void prepareConsoleOutput();

// Clears the console with the system's own command, and only when standard
// output is the console: escape codes into a pipe or a file are noise, and
// without a console the command only complains.
void clearConsole();
