// sondrel: a command-line host for the Sondrel importer.
#include "commands.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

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

FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#if defined(_WIN32)
    std::u16string widePath = hostsdk::Utf8ToUtf16(path);
    std::u16string wideMode = hostsdk::Utf8ToUtf16(mode);
    return _wfopen(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                   reinterpret_cast<const wchar_t*>(wideMode.c_str()));
#else
    return fopen(path.c_str(), mode);
#endif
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

#if defined(_WIN32)
// The console as on Linux: standard output and error take bytes as they are (raw samples
// pass unchanged, lines end in \n alone), and the arguments arrive as UTF-8, which the ANSI
// code page cannot carry for every file name.
static std::vector<std::string> Utf8Arguments() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> out;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            out.push_back(hostsdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
    }
    return out;
}
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    std::vector<std::string> utf8 = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& a : utf8)
        pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    if (!utf8.empty()) {
        argc = static_cast<int>(utf8.size());
        argv = pointers.data();
    }
#endif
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
