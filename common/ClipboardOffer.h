// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace velkrand {

// One form of a picture for the clipboard, by its MIME type ("image/png").
struct ClipboardOffer
{
    std::string type;
    std::vector<unsigned char> bytes;
};

} // namespace velkrand
