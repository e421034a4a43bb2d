/*
 * Asks the importer for its format description through a single plugin call that needs no open
 * file, then prints the record as one JSON line or as labelled text. The call fills a fixed-size
 * byte record, which the field accessors decode before either form is printed.
 */
#include "commands.h"

#include <hostsdk/records/format.h>

#include <stdio.h>
#include <string.h>

namespace cli {

int DescribeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    using R = hostsdk::FormatDescriptionRecord;
    Parsed p;
    int status = ParseArguments(CommandNamed("describe"), args, {{"--json", false}}, 0, 0, &p);
    // A negative status means carry on; zero or more is already the exit code.
    if (status >= 0)
        return status;
    bool json = p.Has("--json");
    // Zeroed so that a field the importer leaves unwritten reads as 0 or as empty text.
    unsigned char record[R::kSize] = {};
    int32_t result = plugin.Call(hostsdk::kGetFormatDescription, 0u, hostsdk::FromPointer(record));
    if (result != hostsdk::ResultNoError) {
        Error("describe", "the importer describes no format" + ResultTag(result));
        return kExitFailure;
    }
    uint32_t code = R::FourCC::Get(record);
    uint32_t flags = R::Flags::Get(record);
    // Most significant byte first: 0x57415645 gives "WAVE".
    char fourcc[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    std::string name(reinterpret_cast<const char*>(R::DisplayName::Address(record)));
    std::string shortName(reinterpret_cast<const char*>(R::ShortName::Address(record)));
    std::vector<std::string> extensions;
    const char* list = reinterpret_cast<const char*>(R::Extensions::Address(record));
    // The extensions lie end to end, each zero-terminated, and an empty one ends the list: for
    // "wav\0wave\0\0", at goes 0, 4, 9 and stops there.
    for (size_t at = 0; at < R::Extensions::kSize && list[at] != 0;) {
        extensions.emplace_back(list + at);
        at += extensions.back().size() + 1;
    }
    std::string bits;
    // Lists set bits by position, lowest first: 0x0005 gives "0 2".
    for (int bit = 0; bit < 32; ++bit)
        if (flags & (1u << bit))
            bits += (bits.empty() ? "" : " ") + std::to_string(bit);

    if (json) {
        Print("{\"fourCC\": \"%s\", \"code\": %u, \"displayName\": \"%s\", \"shortName\": \"%s\", "
              "\"extensions\": [",
              fourcc, code, name.c_str(), shortName.c_str());
        for (size_t i = 0; i < extensions.size(); ++i)
            Print("%s\"%s\"", i ? ", " : "", extensions[i].c_str());
        Print("], \"flags\": %u}\n", flags);
        return 0;
    }
    Print("format code:  %s (0x%08X)\n", fourcc, code);
    Print("display name: %s\n", name.c_str());
    Print("short name:   %s\n", shortName.c_str());
    Print("extensions:  ");
    for (const std::string& e : extensions)
        Print(" .%s", e.c_str());
    Print("\nflags:        0x%04X (bits %s)\n", flags, bits.c_str());
    return 0;
}

} // namespace cli
