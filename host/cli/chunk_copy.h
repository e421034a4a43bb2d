// Any copy of a chunk, by its number among the chunks of its type (`meta list` numbers them).
#pragma once

#include "commands.h"

#include <string>

namespace cli {

// Copies the data of copy `p.Value("--index")` of the `type` chunks of `path` to `-o` (or
// standard output). Answers the exit status, having said why on failure; 1 when there is no
// such copy, as for a chunk that is not there.
int MetaGetCopy(const Command& command, const Parsed& p, const std::string& path,
                const std::string& type);

} // namespace cli
