// SPDX-License-Identifier: MIT
#pragma once
// Where the command puts its picture: standard output, a file the user named, or a name it makes
// itself in a folder, which never replaces a file.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velkrand {

// The problem with the strftime fields of an --output value, if it has one: a field the C
// library does not know, or a lone "%" at the end.
std::optional<std::string> timeFieldProblem(const std::string &name);

// name with its strftime fields filled in from when (local time); "%%" is a percent sign.
std::string expandTimeFields(const std::string &name, const std::tm &when);

// The user's pictures folder: XDG_PICTURES_DIR as the user's user-dirs.dirs gives it, else
// ~/Pictures. Throws Failure when there is no home folder to find it in.
std::string picturesFolder();

struct SavePlace
{
    enum class Kind : std::uint8_t {
        StandardOutput,
        UserFile, // replaced when it exists
        MadeName, // a new file under the first free numbered name
    };
    Kind kind = Kind::StandardOutput;
    std::string path; // UserFile
    std::string folder; // MadeName; made when it is the pictures folder and missing
    std::string stem; // MadeName: the name before its extension
    std::string extension; // MadeName: ".jpg", or empty
    bool makeFolder = false;
};

// Where an --output value (empty: none given) puts a picture taken at when.
SavePlace savePlace(const std::string &output, std::time_t when);

// Writes the bytes there; returns the path saved ("-" for standard output). Throws Failure.
std::string saveAt(const SavePlace &place, const unsigned char *bytes, std::size_t size);

} // namespace velkrand
