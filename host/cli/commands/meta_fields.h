// `sondrel meta set FILE FIELD TEXT`: one field of the take's bext or iXML chunk changed,
// the rest of the chunk as it was, written through the importer's SetMetadata.
#pragma once

#include "commands.h"

#include <string>

namespace cli {

// Whether `type` names a field (bext.description, ixml.scene, ...) rather than a chunk.
bool IsMetadataField(const std::string& type);

// Sets `field` of the file `p.positional[1]` to `value` (p.positional[3]); --fps gives the
// rate of a time reference given as timecode. Answers the exit status.
int MetaSetField(hostsdk::Plugin& plugin, const Command& command, const Parsed& p);

} // namespace cli
