// Several files in one call: the arguments expanded into files (folders to the WAVE files in
// them), each file run on one of N threads, and what each printed and said written out in the
// order given, with one summary line at the end.
//
// Threads: every file gets its own hostsdk::HostFile (its own handles and records) of the one
// loaded plug-in. What the files share is guarded where it lives: the plug-in's worker
// thread and request lists by its I/O lock, the host's block cache by its own lock, the
// module object by its reference count. Nothing in a command's per-file function is shared
// but the plug-in and the capture of its own thread.
#include "commands.h"
#include "io/paths.h"
#include "io/strict.h"
#include "io/files_progress.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <thread>

namespace cli {
namespace {

struct Entry {
    std::string name;
    bool folder; // a folder, or a link to one
};

#if !defined(_WIN32)
// A folder entry's kind from the listing itself where the file system gives it, so that a
// folder of many takes costs no stat a file; a link is followed.
bool EntryIsFolder(const std::string& path, const dirent* e) {
    if (e->d_type == DT_DIR)
        return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

// The entries of `folder` but "." and "..", sorted by name; false (errno set) when it
// cannot be listed.
bool ListFolder(const std::string& folder, std::vector<Entry>* out) {
#if defined(_WIN32)
    std::u16string pattern = hostsdk::Utf8ToUtf16(JoinPath(folder, "*"));
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &data);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    do {
        std::string name = hostsdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data.cFileName));
        if (name == "." || name == "..")
            continue;
        out->push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &data));
    FindClose(h);
#else
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out->push_back({name, EntryIsFolder(JoinPath(folder, name), e)});
    }
    closedir(d);
#endif
    std::sort(out->begin(), out->end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// What names a folder whatever the path to it: its device and inode (on Windows its volume
// and file index). False when it cannot be had.
bool FolderIdentity(const std::string& folder, std::pair<uint64_t, uint64_t>* id) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(folder);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    *id = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return ok;
#else
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return false;
    *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
#endif
}

// The folders being listed, from the one named down: a link that leads back into one of them
// would list it again and again.
struct Descent {
    explicit Descent(bool descend) : recursive(descend) {}
    bool recursive;
    std::vector<std::pair<uint64_t, uint64_t>> open;
    uint64_t unknown = 0;

    // Null (and the folder held as open) when `folder` may be listed; else why not.
    const char* Enter(const std::string& folder) {
        std::pair<uint64_t, uint64_t> id;
        if (!FolderIdentity(folder, &id))
            id = {~0ull, unknown++}; // never the same as another: the listing says why
        else if (std::find(open.begin(), open.end(), id) != open.end())
            return "a link back into a folder being listed";
        open.push_back(id);
        return nullptr;
    }
    void Leave() { open.pop_back(); }
};

void Skip(FileList* list, const std::string& path, const char* why, bool folder) {
    ++(folder ? list->foldersSkipped : list->filesSkipped);
    list->skipped.push_back(path + " (" + why + ")");
}

// A file in a listed folder is run when its name says WAVE (whatever its bytes: a file that
// lies fails and says what it is) or its bytes do; hidden files are passed over, among
// them the temporary files of an output being written.
void AddFolderFile(const std::string& path, const std::string& name, FileList* list) {
    if (name[0] == '.')
        Skip(list, path, "hidden", false);
    else if (NamedLikeWave(name) || LooksLikeWave(path))
        list->files.push_back(path);
    else
        Skip(list, path, "not named .wav or .bwf, and not WAVE", false);
}

void AddFolder(const std::string& folder, Descent* descent, FileList* list) {
    std::vector<Entry> entries;
    errno = 0;
    if (!ListFolder(folder, &entries)) {
        list->Refuse(folder, kExitCannotOpen,
                     "cannot open: " + SystemError(errno != 0 ? errno : EIO));
        return;
    }
    for (const Entry& e : entries) {
        const std::string path = JoinPath(folder, e.name);
        if (!e.folder) {
            AddFolderFile(path, e.name, list);
        } else if (!descent->recursive) {
            Skip(list, path, "a folder: -r descends", true);
        } else if (e.name[0] == '.') {
            Skip(list, path, "hidden", true);
        } else if (const char* why = descent->Enter(path)) {
            Skip(list, path, why, true);
        } else {
            AddFolder(path, descent, list);
            descent->Leave();
        }
    }
}

const char* ExitClassName(int status) {
    switch (status) {
    case kExitUsage:
        return "usage";
    case kExitCannotOpen:
        return "cannot open";
    case kExitNotSupported:
        return "not supported";
    case kExitDamaged:
        return "damaged";
    case kExitCannotWrite:
        return "cannot write";
    case kExitFailsDelivery:
        return "fails delivery";
    default:
        return status > kExitInterrupted ? "interrupted" : "other failure";
    }
}

// What the run came to, counted as each file's output is written.
struct Tally {
    size_t run = 0;
    std::map<int, size_t> failures;
    size_t warned = 0;
    std::vector<std::pair<std::string, size_t>> kinds; // in the order first seen

    void Add(int status, const std::vector<FileWarning>& warnings) {
        ++run;
        if (status != kExitOk) {
            ++failures[status];
            return;
        }
        if (warnings.empty())
            return;
        ++warned;
        std::vector<std::string> seen;
        for (const FileWarning& w : warnings) {
            if (std::find(seen.begin(), seen.end(), w.kind) != seen.end())
                continue;
            seen.push_back(w.kind);
            auto it = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const auto& k) { return k.first == w.kind; });
            if (it == kinds.end())
                kinds.push_back({w.kind, 1});
            else
                ++it->second;
        }
    }
};

std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void PrintSummary(const char* command, const FileList& list, const Tally& tally,
                  const RunOptions& options) {
    if (options.verbose)
        for (const std::string& s : list.skipped)
            fprintf(stderr, "sondrel %s: skipped: %s\n", command, s.c_str());
    size_t failed = 0;
    std::string classes;
    for (const auto& [status, count] : tally.failures) {
        failed += count;
        classes += (classes.empty() ? "" : ", ") + std::to_string(count) + " " +
                   ExitClassName(status) + " (" + std::to_string(status) + ")";
    }
    std::string line = Counted(list.files.size(), "file", "files") + ", " + std::to_string(failed) +
                       " failed" + (classes.empty() ? "" : ": " + classes);
    if (tally.run < list.files.size())
        line += ", " + std::to_string(list.files.size() - tally.run) + " not reached";
    if (tally.warned != 0) {
        line += std::string(classes.empty() ? ", " : "; ") + std::to_string(tally.warned) +
                " with warnings: ";
        for (size_t i = 0; i < tally.kinds.size(); ++i)
            line += (i ? ", " : "") + std::to_string(tally.kinds[i].second) + " " +
                    tally.kinds[i].first;
    }
    if (list.filesSkipped != 0)
        line += "; skipped in folders: " + Counted(list.filesSkipped, "file", "files") +
                " (not WAVE, or hidden)";
    if (list.foldersSkipped != 0)
        line += std::string(list.filesSkipped != 0 ? ", " : "; skipped in folders: ") +
                Counted(list.foldersSkipped, "folder", "folders") + " (-r descends)";
    fprintf(stderr, "sondrel %s: %s\n", command, line.c_str());
}

using OneFile = std::function<int(const std::string& path)>;

// One file on this thread: a refused entry said, the file's warnings collected into
// `warnings`, --strict applied, and what escapes the command said as main says it.
int RunOne(const char* command, const FileList& list, size_t i, const OneFile& one,
           const RunOptions& options, std::vector<FileWarning>* warnings) {
    const std::string& path = list.files[i];
    auto refused = list.refused.find(i);
    if (refused != list.refused.end()) {
        Error(command, path + ": " + refused->second.second);
        return refused->second.first;
    }
    WarningScope scope(warnings);
    int status;
    try {
        status = one(path);
    } catch (const std::bad_alloc&) {
        Error(command, path + ": out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        Error(command, path + ": internal error: " + e.what());
        return kExitFailure;
    }
    if (status == kExitOk) {
        const int strict = RefuseWarned(command, path, *warnings, options.strict);
        if (strict >= 0)
            status = strict;
    }
    return status;
}

// The bytes of every file, for the progress line's rate and time left (only when drawn).
std::vector<int64_t> FileSizes(const FileList& list) {
    std::vector<int64_t> sizes(list.files.size(), 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (list.refused.count(i) != 0)
            continue;
#if defined(_WIN32)
        std::u16string wide = hostsdk::Utf8ToUtf16(list.files[i]);
        struct _stat64 st;
        if (_wstat64(reinterpret_cast<const wchar_t*>(wide.c_str()), &st) == 0)
            sizes[i] = int64_t(st.st_size);
#else
        struct stat st;
        if (stat(list.files[i].c_str(), &st) == 0)
            sizes[i] = int64_t(st.st_size);
#endif
    }
    return sizes;
}

} // namespace

void FileList::Refuse(const std::string& path, int status, const std::string& why) {
    refused[files.size()] = {status, why};
    files.push_back(path);
}

FileList ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    FileList list;
    for (const std::string& a : arguments) {
        if (!IsFolder(a)) {
            list.files.push_back(a);
            continue;
        }
        list.many = true;
        const size_t before = list.files.size(), foldersBefore = list.foldersSkipped;
        Descent descent(recursive);
        descent.Enter(a);
        AddFolder(a, &descent, &list);
        // A delivery folder that holds no take is the failure a check exists to catch.
        if (list.files.size() == before)
            list.Refuse(a, kExitNotSupported,
                        std::string("no WAVE file in it") +
                            (!recursive && list.foldersSkipped != foldersBefore
                                 ? " (-r descends into its folders)"
                                 : ""));
    }
    list.many = list.many || list.files.size() != 1;
    return list;
}

// The CPUs this process may run on: a run confined to a few of them (taskset, a container's
// cpuset) gains nothing from more threads, and each costs its buffers.
unsigned UsableCpus() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

bool ParseJobs(const Command& command, const Parsed& parsed, unsigned* jobs, int* status) {
    *jobs = std::min(UsableCpus(), 256u);
    uint64_t value = 0;
    if (parsed.Has("-j") && (!ParseUnsigned(parsed.Value("-j"), 256, &value) || value == 0)) {
        *status = UsageError(command, "-j takes 1 to 256 files at once");
        return false;
    }
    if (value != 0)
        *jobs = unsigned(value);
    return true;
}

RunOptions RunOptionsOf(const Parsed& parsed) {
    RunOptions options;
    options.strict = Strict(parsed);
    options.verbose = parsed.Has("--verbose");
    return options;
}

namespace {

// One run over many files: every file's result kept until it is written out, in order.
class ManyRun {
public:
    ManyRun(const char* command, const FileList& list, const OneFile& one,
            const RunOptions& options)
        : command_(command), list_(list), one_(one), options_(options), results_(list.files.size()),
          progress_(options.progress && FilesProgress::Terminal() ? FileSizes(list)
                                                                  : std::vector<int64_t>()) {}

    // On this thread alone, each file written out as soon as it is done: no thread to start
    // and no wake-up between files.
    void InOrder() {
        hostsdk::HandOverScope handOver;
        for (size_t i = 0; i < results_.size() && InterruptSignal() == 0; ++i) {
            Run(i);
            WriteOut(i);
        }
    }

    // On `jobs` threads; this one writes each file's output once it and every file before it
    // are done. After a signal, the files begun are finished and written out, the rest are
    // not reached.
    void AtOnce(unsigned jobs) {
        std::vector<std::thread> threads;
        working_ = std::min<size_t>(jobs, results_.size());
        for (size_t t = 0, n = working_; t < n; ++t)
            threads.emplace_back([this] { Work(); });
        for (size_t i = 0; i < results_.size(); ++i) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                while (!ready_.wait_for(guard, std::chrono::milliseconds(100),
                                        [&] { return results_[i].done || working_ == 0; }))
                    progress_.Draw();
            }
            if (results_[i].done)
                WriteOut(i);
        }
        for (std::thread& t : threads)
            t.join();
    }

    int Finish() {
        progress_.Clear();
        if (int signal = InterruptSignal())
            worst_ = std::max(worst_, kExitInterrupted + signal);
        PrintSummary(command_, list_, tally_, options_);
        return worst_;
    }

private:
    struct Result {
        Capture capture;
        std::vector<FileWarning> warnings;
        int status = 0;
        bool done = false; // guarded by lock_ while threads run
    };

    int Run(size_t i) {
        int status;
        {
            CaptureScope scope(&results_[i].capture);
            status = RunOne(command_, list_, i, one_, options_, &results_[i].warnings);
        }
        progress_.Done(i);
        results_[i].status = status;
        return status;
    }

    void Work() {
        // The importer's worker follows its open files: each file stays open until this
        // thread's next one is, so a run of small files does not start and stop it each time.
        hostsdk::HandOverScope handOver;
        for (;;) {
            const size_t i = next_++;
            if (i >= results_.size() || InterruptSignal() != 0)
                break;
            const int status = Run(i);
            std::lock_guard<std::mutex> guard(lock_);
            results_[i].status = status;
            results_[i].done = true;
            ready_.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock_);
        --working_;
        ready_.notify_all();
    }

    void WriteOut(size_t i) {
        Result& r = results_[i];
        progress_.Clear();
        WriteStdout(r.capture.out);
        fputs(r.capture.err.c_str(), stderr);
        r.capture = Capture();
        worst_ = std::max(worst_, r.status);
        tally_.Add(r.status, r.warnings);
        progress_.Draw();
    }

    const char* command_;
    const FileList& list_;
    const OneFile& one_;
    const RunOptions& options_;
    std::vector<Result> results_;
    FilesProgress progress_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::atomic<size_t> next_{0};
    size_t working_ = 0; // threads still taking files, guarded by lock_
    int worst_ = kExitOk;
    Tally tally_;
};

} // namespace

int RunEach(const char* command, const FileList& list, unsigned jobs, const OneFile& one,
            const RunOptions& options) {
    if (!list.many) {
        std::vector<FileWarning> warnings;
        return RunOne(command, list, 0, one, options, &warnings);
    }
    // A signal ends the run after the files begun; the summary still says what was done.
    CatchInterrupts();
    ManyRun run(command, list, one, options);
    if (jobs <= 1 || list.files.size() == 1)
        run.InOrder();
    else
        run.AtOnce(jobs);
    return run.Finish();
}

} // namespace cli
