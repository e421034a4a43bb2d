// What a file warned of while a command ran on it, and --strict, which makes a warning a
// failure. Every command that reads a file through OpenInput notes the header's warnings
// here; a command with warnings of its own (info's facts) notes them too. The runner of
// several files counts the warned files by kind for its summary.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Parsed;
struct OptionRule;

struct FileWarning {
    std::string kind; // "truncated", "never finalized", "byte rate", ...: the summary's words
    std::string text; // as the command said it
};

// Collects the warnings noted on this thread for its lifetime: one file's run. Scopes nest;
// the innermost collects.
class WarningScope {
public:
    explicit WarningScope(std::vector<FileWarning>* into);
    ~WarningScope();
    WarningScope(const WarningScope&) = delete;
    WarningScope& operator=(const WarningScope&) = delete;

private:
    std::vector<FileWarning>* previous_;
};

// Notes `text` for the file this thread runs (nothing outside a scope); the same text
// twice is noted once.
void NoteWarning(const std::string& text);

// The summary's word for a warning's text: "truncated", "never finalized", "streamed", ...
std::string WarningKind(const std::string& text);

// The option, for a command's option list: {"--strict", false}.
extern const OptionRule kStrictOption;
bool Strict(const Parsed& parsed);

// Under --strict a file that warned fails: says so for `command` and answers kExitDamaged.
// Answers -1 when the file goes on (not strict, or nothing warned).
int RefuseWarned(const char* command, const std::string& path,
                 const std::vector<FileWarning>& warnings, bool strict);

} // namespace cli
