// sondrel: a command-line host for the Sondrel importer.
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#define SONDREL_CLI_VERSION "8.0.0"

namespace cli {
namespace {

const char kExitHelp[] = "exit statuses:\n"
                         "  0    success\n"
                         "  1    other failure (out of memory; meta get: no such chunk)\n"
                         "  2    usage error: unknown option, missing or extra argument\n"
                         "  3    the input cannot be opened (missing, no permission)\n"
                         "  4    the input is not a WAVE file, or its format is not supported\n"
                         "  5    the input is damaged (unreadable header, failed decode)\n"
                         "  6    the output cannot be written, or it is the input\n"
                         "  7    check: a file was read and breaks a delivery rule\n"
                         "  128+N  stopped by signal N: 129 SIGHUP, 130 SIGINT, 143 SIGTERM\n";

} // namespace
} // namespace cli

static void Usage(FILE* out) {
    fprintf(out, "usage: sondrel COMMAND [ARGS]   (sondrel COMMAND --help for one command)\n"
                 "       sondrel --version\n\ncommands:\n");
    // Run dispatches from the same table, so a command added there is listed here without a
    // change.
    for (const cli::Command& c : cli::Commands())
        fprintf(out, "  sondrel %s\n", c.synopsis);
    fprintf(out,
            "\nMessages read \"sondrel COMMAND: FILE: what failed: why [ResultName]\".\n\n%s"
            "\nThe importer is loaded from beside this program, or from $SONDREL_PLUGIN.\n",
            cli::kExitHelp);
}

#if defined(_WIN32)
// The console as on Linux: standard output and error take bytes as they are (raw samples
// pass unchanged, lines end in \n alone), and the arguments arrive as UTF-8, which the ANSI
// code page cannot carry for every file name.
static std::vector<std::string> Utf8Arguments() {
    // Text mode would turn each byte 0x0A into 0x0D 0x0A and so lengthen raw samples. The mode is
    // set before anything is printed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> out;
    int count = 0;
    // On failure this gives null, the vector stays empty, and main keeps the argv it was started
    // with.
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            out.push_back(hostsdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
        // The pointers and their strings share one block, freed once every argument has been
        // copied.
        LocalFree(wide);
    }
    return out;
}
#endif

static int Run(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return cli::kExitUsage;
    }
    const char* first = argv[1];
    if (strcmp(first, "help") == 0 || strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0) {
        // A name that matches no command falls through to the general help, still with kExitOk.
        if (argc >= 3)
            for (const cli::Command& c : cli::Commands())
                if (strcmp(argv[2], c.name) == 0) {
                    printf("usage: sondrel %s\n\n%s", c.synopsis, c.help);
                    return cli::kExitOk;
                }
        Usage(stdout);
        return cli::kExitOk;
    }
    if (strcmp(first, "--version") == 0) {
        printf("sondrel %s\n", SONDREL_CLI_VERSION);
        return cli::kExitOk;
    }
    for (const cli::Command& c : cli::Commands()) {
        if (strcmp(first, c.name) != 0)
            continue;
        // Skips the program name and the command; with argc 2 the range is empty.
        cli::Arguments args(argv + 2, argv + argc);
        // Help and usage errors need no importer.
        for (const std::string& a : args)
            if (a == "-h" || a == "--help") {
                printf("usage: sondrel %s\n\n%s", c.synopsis, c.help);
                return cli::kExitOk;
            }
        hostsdk::Plugin plugin;
        // After a failed start neither the command nor the shutdown call runs.
        if (!cli::StartPlugin(plugin))
            return cli::kExitFailure;
        int status = c.run(plugin, args);
        // By now the locals of the command are gone, so a HostFile it held has already sent its
        // kDisposeFile calls; shutdown has to come after them.
        plugin.Call(hostsdk::kShutdown, 0u, 0u);
        return status;
    }
    fprintf(stderr, "sondrel: unknown command '%s'\n\n", first);
    Usage(stderr);
    return cli::kExitUsage;
}

// Every output holds for standard output too: what could not be written there (a full disk,
// /dev/full, a closed terminal) turns a success into kExitCannotWrite, with the system's
// reason.
static int CheckStandardOutput(int argc, char** argv, int status) {
    if (status == cli::kExitCannotWrite)
        return status; // the command has said what it could not write
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    int error = cli::StdoutError();
    if (flushed && error == 0 && !ferror(stdout))
        return status;
#if defined(_WIN32)
    // A reader that stopped reading (`| head`) is no failure to tell: on POSIX, SIGPIPE ends
    // the program silently; here the write fails with the pipe's own error instead.
    // The C library leaves errno at 0 for the system's error of the failed write.
    if (error == 0 && errno == 0) {
        cli::NoteStdoutError(0);
        error = cli::StdoutError();
    }
    if (error == EPIPE)
        return status == cli::kExitOk ? cli::kExitCannotWrite : status;
#endif
    if (error == 0)
        error = errno != 0 ? errno : EIO;
    std::string who = "sondrel";
    if (argc >= 2)
        for (const cli::Command& c : cli::Commands())
            if (strcmp(argv[1], c.name) == 0)
                who = who + " " + c.name;
    fprintf(stderr, "%s: standard output: cannot write: %s\n", who.c_str(),
            cli::SystemError(error).c_str());
    return status == cli::kExitOk ? cli::kExitCannotWrite : status;
}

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
    // No command ends in an uncaught exception: each becomes a message and a status.
    try {
        return CheckStandardOutput(argc, argv, Run(argc, argv));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "sondrel: out of memory\n");
    } catch (const std::exception& e) {
        fprintf(stderr, "sondrel: internal error: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "sondrel: internal error\n");
    }
    return cli::kExitFailure;
}
