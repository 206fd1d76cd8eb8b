// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "SavePlace.h"
#include "Version.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velkrand {

// Printed unchanged by --help; its limits (quality 10 to 100, exit status 2 for a wrong command
// line) must match the checks in parseCommandLine and the options in longOptions.
const char *const usageText
    = "Usage: velkrand                 open the window\n"
      "       velkrand OPTION...       save one screenshot of the primary screen, with no window\n"
      "\n"
      "Photographs the primary screen and saves it as a baseline JPEG.\n"
      "\n"
      "Options:\n"
      "  -o, --output FILE      write the screenshot to FILE, or to standard output for -,\n"
      "                         or into a folder (or a name ending in /) under a dated name;\n"
      "                         strftime fields (%Y%m%d-%H%M%S) are filled in, %% is a %\n"
      "  -q, --quality Q        the JPEG quality, from 10 to 100 (default 90)\n"
      "  -d, --delay SECONDS    wait this long before the screenshot, e.g. 2 or 0.5 (default 0)\n"
      "  -c, --clipboard        put the screenshot on the clipboard (PNG and JPEG), alone or\n"
      "                         with --output; a process of its own serves it until another\n"
      "                         program takes the clipboard (X11, wlroots, KDE Plasma)\n"
      "      --screen NAME      take the screen (output) of that name instead of the primary\n"
      "      --list-screens     print the screens: name, size in pixels, position, scale,\n"
      "                         and which is primary, one a line, and exit\n"
      "      --print-path       print the path of the saved file\n"
      "  -h, --help             print this help and exit\n"
      "  -v, --version          print the version and exit\n"
      "\n"
      "Without --output (and without --clipboard) the screenshot goes into your pictures\n"
      "folder (XDG_PICTURES_DIR, else ~/Pictures), named by the local time:\n"
      "Screenshot_2026-12-17_15-30-12.jpg.\n"
      "A dated name, or one with time fields, never replaces a file: -2, -3... is added\n"
      "when it is taken. A file named without time fields is replaced.\n"
      "\n"
      "Exit status: 0 when the screenshot is saved, 1 when it cannot be taken, saved or put\n"
      "on the clipboard, 2 when the command line is wrong.\n";

// VELKRAND_VERSION must expand to a string literal, because adjacent literals are joined at
// compile time.
const char *const versionText = "velkrand " VELKRAND_VERSION "\n";

namespace {

// Options with no short letter.
enum LongOnly : std::uint16_t {
    // Long-only values start at 256 so they cannot collide with a short option letter, which is a
    // char value below 256; optionName relies on that split.
    printPathOption = 256,
    screenOption,
    listScreensOption,
};

// getopt_long needs the all-zero final entry to find the end; optionName also walks it and skips
// it by its null name.
const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"quality", required_argument, nullptr, 'q'},
    {"delay", required_argument, nullptr, 'd'},
    {"clipboard", no_argument, nullptr, 'c'},
    {"print-path", no_argument, nullptr, printPathOption},
    {"screen", required_argument, nullptr, screenOption},
    {"list-screens", no_argument, nullptr, listScreensOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

std::string quoted(const char *text)
{
    return std::string("\"") + text + "\"";
}

// Turns a getopt value back into the name the user knows: 'q' gives "--quality (-q)", screenOption
// gives "--screen". A value with no entry falls back to "-" plus the character.
std::string optionName(int letter)
{
    for (const option &known : longOptions) {
        if (known.name && known.val == letter)
            return std::string("--") + known.name
                + (letter < 256 ? std::string(" (-") + char(letter) + ")" : std::string());
    }
    return std::string("-") + char(letter);
}

bool allDigits(const char *text)
{
    // An empty string counts as not digits, so callers refuse "" as a number.
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// A whole number 10..100, written with digits only.
bool readQuality(const char *text, int &quality)
{
    // The nine-character cap keeps atoi inside int range (999999999 fits). A longer string is
    // refused even when its value is small, as with "0000000090".
    if (!allDigits(text) || std::strlen(text) > 9)
        return false;
    quality = std::atoi(text);
    return quality >= 10 && quality <= 100;
}

// Digits with at most one decimal point among them: no sign, exponent, "inf" or "nan", and no
// dependence on the locale's decimal separator.
bool readSeconds(const char *text, double &seconds)
{
    const char *point = std::strchr(text, '.');
    const std::string whole(text, point ? std::size_t(point - text) : std::strlen(text));
    const std::string fraction = point ? std::string(point + 1) : std::string();
    // A lone "." leaves both parts empty and is refused.
    if (whole.empty() && fraction.empty())
        return false;
    // Only the first point splits the text, so a second one lands in the fraction and fails
    // allDigits: "1.2.3" is refused, while "2." passes with an empty fraction.
    if ((!whole.empty() && !allDigits(whole.c_str()))
        || (point && !fraction.empty() && !allDigits(fraction.c_str())))
        return false;
    // The padding lets every accepted form parse: ".5" becomes "0.50", "2." becomes "02.0", and
    // "3" becomes "03.0".
    seconds = std::strtod(("0" + whole + "." + fraction + "0").c_str(), nullptr);
    // A digit string too long for a double overflows to infinity, which this rejects.
    return std::isfinite(seconds);
}

} // namespace

Request parseCommandLine(int argc, char *argv[])
{
    ShotOptions shot;
    bool shotOption = false; // an option of the screenshot, which --list-screens takes none of
    opterr = 0; // the messages are ours, one line each
    optind = 0; // a fresh scan, GNU style
    int letter = 0;
    // The leading ':' makes getopt_long return ':' instead of '?' for a missing value, so that
    // case gets its own message.
    while ((letter = getopt_long(argc, argv, ":o:q:d:chv", longOptions, nullptr)) != -1) {
        switch (letter) {
        case 'o':
            if (!*optarg)
                return UsageError {"the output file name is empty"};
            if (const std::optional<std::string> problem = timeFieldProblem(optarg))
                return UsageError {*problem};
            shot.output = optarg;
            shotOption = true;
            break;
        case 'q':
            // On an out-of-range value readQuality has already written shot.quality, but the early
            // return discards it.
            if (!readQuality(optarg, shot.quality))
                return UsageError {"the quality must be a whole number from 10 to 100, not "
                                   + quoted(optarg)};
            shotOption = true;
            break;
        case 'd':
            if (!readSeconds(optarg, shot.delaySeconds))
                return UsageError {"the delay must be a number of seconds, 0 or more, not "
                                   + quoted(optarg)};
            shotOption = true;
            break;
        case 'c':
            shot.clipboard = true;
            shotOption = true;
            break;
        case printPathOption:
            shot.printPath = true;
            shotOption = true;
            break;
        case screenOption:
            if (!*optarg)
                return UsageError {"the screen name is empty (velkrand --list-screens lists them)"};
            shot.screen = optarg;
            shotOption = true;
            break;
        // This option does not set shotOption, which lets the check after the loop tell it apart
        // from the screenshot options.
        case listScreensOption:
            shot.listScreens = true;
            break;
        // Help and version return at once, so later words are never checked: "velkrand -h --bogus"
        // prints the help, while "velkrand --bogus -h" is an error.
        case 'h':
            return ShowHelp {};
        case 'v':
            return ShowVersion {};
        case ':':
            return UsageError {"the option " + optionName(optopt) + " needs a value"};
        default: {
            // A long option as written (with any "=value" it must not take), or a short letter.
            const char *written = argv[optind - 1];
            const bool asWritten
                = optopt == 0 || (std::strncmp(written, "--", 2) == 0 && std::strchr(written, '='));
            const std::string shown
                = asWritten ? std::string(written) : std::string("-") + char(optopt);
            return UsageError {"unknown option " + quoted(shown.c_str())};
        }
        }
    }
    // getopt_long moves non-option words to the end, so any word left from optind on is stray, for
    // example "velkrand shot.jpg".
    if (optind < argc)
        return UsageError {"unexpected argument " + quoted(argv[optind])};
    if (shot.listScreens && shotOption)
        return UsageError {"--list-screens takes no other options"};
    // With "-" the printed path would land on standard output next to the JPEG bytes.
    if (shot.printPath && shot.output == "-")
        return UsageError {"--print-path needs a file, not standard output"};
    // Without --output the one-shot run saves no file when --clipboard is given, so there is no
    // path to print.
    if (shot.printPath && shot.clipboard && shot.output.empty())
        return UsageError {"--print-path needs a file: give --output with --clipboard"};
    return shot;
}

} // namespace velkrand
