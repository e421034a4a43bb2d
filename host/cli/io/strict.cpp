/*
 * Gathers the warnings raised while a command runs on a file and turns them into a refusal when
 * the run is strict. A WarningScope points the thread's `noted` at the caller's list, NoteWarning
 * appends there with the kind worked out from the text, and RefuseWarned reads whatever list it is
 * handed. The list stays the caller's and has to outlive the scope.
 */
#include "io/strict.h"

#include "commands.h"

#include <string.h>

#include <algorithm>

namespace cli {
namespace {

thread_local std::vector<FileWarning>* noted = nullptr;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

const OptionRule kStrictOption{"--strict", false};

// The outer list is saved before it is replaced, so nested scopes must end in the reverse order of
// their start.
WarningScope::WarningScope(std::vector<FileWarning>* into) : previous_(noted) {
    noted = into;
}

WarningScope::~WarningScope() {
    noted = previous_;
}

void NoteWarning(const std::string& text) {
    if (noted == nullptr)
        return;
    if (std::none_of(noted->begin(), noted->end(),
                     [&](const FileWarning& w) { return w.text == text; }))
        noted->push_back({WarningKind(text), text});
}

// The warnings are the header scan's and the facts readers' own texts (facts/): each kind
// by the words its text begins with.
std::string WarningKind(const std::string& text) {
    static const struct {
        const char* prefix;
        const char* kind;
    } kinds[] = {
        {"truncated:", "truncated"},
        {"never written:", "never finalized"},
        {"streamed:", "streamed"},
        {"stale header:", "stale header"},
        {"the RIFF size says", "RIFF size"},
        {"the byte rate is", "byte rate"},
        {"the block align is", "block align"},
        {"the channel mask names", "channel mask"},
        {"the data chunk declares 0 bytes", "size lost"},
        {"more than", "too many entries"},
    };
    // Prefixes are tried before the searches below, so a text that begins with "truncated:" keeps
    // that kind even if it mentions ds64 later.
    for (const auto& k : kinds)
        if (StartsWith(text, k.prefix))
            return k.kind;
    if (text.find("bytes after the RIFF chunk") != std::string::npos)
        return "bytes after the RIFF chunk";
    if (text.find("ds64") != std::string::npos)
        return "damaged ds64";
    if (text.find("but the file ends") != std::string::npos)
        return "chunk cut short";
    // "the cue chunk ...", "the iXML chunk ...": the chunk's name.
    const size_t chunk = text.find(" chunk");
    // The limit of 8 admits names of up to four characters after "the ": in "the cue chunk" the
    // match is at 7, which leaves the three letters "cue".
    if (StartsWith(text, "the ") && chunk != std::string::npos && chunk <= 8)
        return text.substr(4, chunk - 4) + " chunk";
    return "other";
}

bool Strict(const Parsed& parsed) {
    return parsed.Has(kStrictOption.name);
}

int RefuseWarned(const char* command, const std::string& path,
                 const std::vector<FileWarning>& warnings, bool strict) {
    if (!strict || warnings.empty())
        return -1;
    // Only the first text is printed; with three warnings it is followed by "(and 2 more)".
    Error(command,
          path + ": fails under --strict: " + warnings.front().text +
              (warnings.size() > 1 ? " (and " + std::to_string(warnings.size() - 1) + " more)"
                                   : std::string()));
    return kExitDamaged;
}

} // namespace cli
