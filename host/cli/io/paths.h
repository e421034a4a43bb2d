// Paths and names as the commands test them: one answer to "is this a folder" for every
// command, folder entries joined the one way, and names compared without case.
#pragma once

#include <string>

namespace cli {

// A folder, or a link to one (the link followed). False when it does not exist.
bool IsFolder(const std::string& path);

// `folder` and `name` with one separator between them. A folder named with slashes on
// Windows (as Wine and MSYS shells pass them) is joined with a slash.
std::string JoinPath(const std::string& folder, const std::string& name);

// ASCII letters in lower case; other bytes (UTF-8 among them) as they are.
std::string LowerAscii(const std::string& text);

// A name a WAVE file goes by: ".wav" or ".bwf", in any case.
bool NamedLikeWave(const std::string& name);

// Whether the file's first 12 bytes are those of a RIFF/WAVE, RF64 or BW64 file.
bool LooksLikeWave(const std::string& path);

} // namespace cli
