// sondrel: a command-line host for the Sondrel importer.
#include "commands.h"

#include <stdio.h>
#include <string.h>

namespace cli {

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"describe", "describe [--json]", DescribeCommand},
        {"info", "info FILE [--channel N] [--json]", InfoCommand},
        {"decode",
         "decode FILE -o OUT [--raw] [--start N] [--frames N] [--request N] [--sequential]",
         DecodeCommand},
        {"trim", "trim FILE --start N --frames M -o OUT", TrimCommand},
        {"meta", "meta get FILE TYPE [-o DATAFILE] | set FILE TYPE DATAFILE | list FILE",
         MetaCommand},
        {"timecode", "timecode get FILE | set FILE [--text1 T] ... [--text5 T]", TimecodeCommand},
    };
    return commands;
}

bool StartPlugin(hostsdk::Plugin& plugin) {
    std::string error;
    if (!plugin.Load(hostsdk::DefaultPluginPath(), &error)) {
        fprintf(stderr, "sondrel: %s\n", error.c_str());
        return false;
    }
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    plugin.Call(hostsdk::kStartup, startup, nullptr);
    return true;
}

std::string DescribeResult(int32_t code) {
    const char* name = hostsdk::ResultName(code);
    return (name != nullptr ? std::string(name) + " (" : std::string("(")) + std::to_string(code) +
           ")";
}

} // namespace cli

static void Usage(FILE* out) {
    fprintf(out, "usage: sondrel COMMAND [ARGS]\n\ncommands:\n");
    for (const cli::Command& c : cli::Commands())
        fprintf(out, "  sondrel %s\n", c.usage);
    fprintf(out, "\nThe plug-in is loaded from beside this program, or from $SONDREL_PLUGIN.\n");
}

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const cli::Command& c : cli::Commands()) {
        if (strcmp(argv[1], c.name) != 0)
            continue;
        hostsdk::Plugin plugin;
        if (!cli::StartPlugin(plugin))
            return 1;
        cli::Arguments args(argv + 2, argv + argc);
        int status = c.run(plugin, args);
        plugin.Call(hostsdk::kShutdown, 0u, 0u);
        return status;
    }
    fprintf(stderr, "sondrel: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
