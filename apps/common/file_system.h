#pragma once
// Files and folders as the companion programs meet them: inputs read whole
// with the OS reason on failure, and output folders created as needed (a
// program asked to write renders/a/000.wav makes renders/a first, as
// `mkdir -p` would).
#include <string>

namespace qvn_apps {

// Creates `folder` and every missing folder above it; true when it exists
// as a folder afterwards, otherwise false with "cannot create folder X: OS
// reason" in `error`.
bool makeFolders(const std::string& folder, std::string& error);

// makeFolders for the folder that holds `file` (nothing for a bare name).
bool makeParentFolders(const std::string& file, std::string& error);

// The whole file into `text`; false with "cannot read PATH: OS reason" in
// `error` when it cannot be opened or read (a folder cannot be read).
bool readWholeFile(const std::string& path, std::string& text, std::string& error);

}  // namespace qvn_apps
