// SPDX-License-Identifier: MIT
#pragma once
// The one-shot command's options, read with getopt_long: a Qt-free parser, so that a screenshot
// from a script loads neither Qt nor its locale and Unicode libraries.

#include <string>
#include <variant>

namespace velkrand {

struct ShotOptions
{
    std::string output; // "-" for standard output; empty: the pictures folder (or no file)
    int quality = 90;
    double delaySeconds = 0;
    bool printPath = false;
    bool clipboard = false; // without output, the clipboard alone
    std::string screen; // the output to take by name; empty for the primary one
    bool listScreens = false; // print the outputs instead of taking a screenshot
};

// What the command line asks for: a screenshot, the help or the version text, or nothing it
// can do, with the one line that says why.
struct ShowHelp
{
};
struct ShowVersion
{
};
struct UsageError
{
    std::string problem;
};
using Request = std::variant<ShotOptions, ShowHelp, ShowVersion, UsageError>;

// Reads argv (argc > 1); argv[0] is the program.
Request parseCommandLine(int argc, char *argv[]);

extern const char *const usageText;
extern const char *const versionText;

} // namespace velkrand
