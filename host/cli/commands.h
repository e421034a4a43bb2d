// The command-line host's subcommands. Each drives the plug-in exactly as an editing host
// would, through xImportEntry, and returns the process exit status.
#pragma once

#include <hostsdk/host.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace cli {

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;
    int (*run)(hostsdk::Plugin& plugin, const Arguments& args);
};

// Every command, in the order `sondrel help` lists them.
const std::vector<Command>& Commands();

// Loads the plug-in and calls Startup; prints the reason and returns false on failure.
bool StartPlugin(hostsdk::Plugin& plugin);

// fopen for a UTF-8 path: on Windows through the path's UTF-16 form, which every file name
// has (the narrow form is the ANSI code page's).
FILE* OpenFileUtf8(const std::string& path, const char* mode);

// "ResultNoError (0)", or the bare number for a code that is not ours.
std::string DescribeResult(int32_t code);

int DescribeCommand(hostsdk::Plugin& plugin, const Arguments& args);
int InfoCommand(hostsdk::Plugin& plugin, const Arguments& args);
int DecodeCommand(hostsdk::Plugin& plugin, const Arguments& args);
int TrimCommand(hostsdk::Plugin& plugin, const Arguments& args);
int MetaCommand(hostsdk::Plugin& plugin, const Arguments& args);
int TimecodeCommand(hostsdk::Plugin& plugin, const Arguments& args);

} // namespace cli
