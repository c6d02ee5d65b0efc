// Links as entries of their own: what one leads to, read without following it, and a new link made
// to the same place. A move of the data folder carries the player's links over with these.
#pragma once

#include <string>

#include "launcher/core/error.h"

namespace core {

// What a link says, exactly as it was made: the target as written (relative targets stay relative,
// to the link's folder), and on Windows whether it is a junction and whether it stands for a folder.
struct LinkTarget {
    std::string target;
    bool folder = false;    // Windows: a link to a folder (a junction always is one)
    bool junction = false;  // Windows: a junction (mount point), not a symbolic link
    bool operator==(const LinkTarget&) const = default;
};

// Reads the link at `path` ("readlink PATH: …" when it is none or cannot be read).
Result<LinkTarget> readLink(const std::string& path);

// Makes a link at `path` saying what `link` says; nothing may be at `path` yet. Fails ("symlink
// PATH: …") where the file system makes no links, such as a FAT stick.
Result<void> makeLink(const LinkTarget& link, const std::string& path);

}  // namespace core
