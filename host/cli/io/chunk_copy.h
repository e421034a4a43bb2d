// Any copy of a chunk, by its number among the chunks of its type (`meta list` numbers them).
#pragma once

#include "commands.h"

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace cli {

// Copies the data of copy `p.Value("--index")` of the `type` chunks of `path` to `-o` (or
// standard output). Answers the exit status, having said why on failure; 1 when there is no
// such copy, as for a chunk that is not there.
int MetaGetCopy(const Command& command, const Parsed& p, const std::string& path,
                const std::string& type);

// Copies `size` bytes of a chunk's data from `source` (placed at its first byte) into `out`
// in pieces, with the progress bar when `showProgress`. Answers kExitOk, or the exit status
// having said why: the file ends inside the chunk (5), `out` cannot be written (6), or a
// signal came (128 + N; part of a chunk is not the chunk, so the caller keeps no output).
int CopyChunkData(const char* name, FILE* source, uint64_t size, FILE* out, const std::string& path,
                  const std::string& outPath, const std::string& type, bool showProgress);

} // namespace cli
