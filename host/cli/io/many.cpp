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

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <thread>

namespace cli {
namespace {

// The first 12 bytes of a RIFF/WAVE, RF64 or BW64 file.
bool LooksLikeWave(const std::string& path, bool* readable) {
    FILE* f = OpenFileUtf8(path, "rb");
    *readable = f != nullptr;
    if (f == nullptr)
        return false;
    unsigned char head[12];
    const bool whole = fread(head, 1, sizeof head, f) == sizeof head;
    fclose(f);
    return whole &&
           (memcmp(head, "RIFF", 4) == 0 || memcmp(head, "RF64", 4) == 0 ||
            memcmp(head, "BW64", 4) == 0) &&
           memcmp(head + 8, "WAVE", 4) == 0;
}

bool NamedLikeWave(const std::string& name) {
    std::string lower;
    for (char c : name)
        lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto endsWith = [&](const char* suffix) {
        size_t n = strlen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(".wav") || endsWith(".bwf");
}

struct Entry {
    std::string name;
    bool folder;
};

// The entries of `folder` but "." and "..", folders (not links to them) marked; false when
// it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<Entry>* out) {
#if defined(_WIN32)
    std::u16string pattern = hostsdk::Utf8ToUtf16(folder + "\\*");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &data);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    do {
        std::string name = hostsdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data.cFileName));
        if (name == "." || name == "..")
            continue;
        const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        out->push_back({name, folderEntry});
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
        struct stat st;
        // lstat: a link to a folder is not descended, so a link back up cannot loop.
        const bool folderEntry =
            lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out->push_back({name, folderEntry});
    }
    closedir(d);
#endif
    std::sort(out->begin(), out->end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool IsFolder(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

void AddFolder(const std::string& folder, bool recursive, FileList* list) {
    std::vector<Entry> entries;
    if (!ListFolder(folder, &entries)) {
        // Said as for a file that cannot be opened: the folder is one of the failures.
        list->files.push_back(folder);
        return;
    }
    // A folder named with slashes (as Wine and MSYS shells pass them) is joined with one.
    const char separator =
#if defined(_WIN32)
        folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos ? '/'
                                                                                        : '\\';
#else
        '/';
#endif
    const std::string prefix =
        !folder.empty() && (folder.back() == '/' || folder.back() == separator)
            ? folder
            : folder + separator;
    for (const Entry& e : entries) {
        const std::string path = prefix + e.name;
        if (e.folder) {
            if (recursive)
                AddFolder(path, recursive, list);
            else
                ++list->foldersSkipped;
            continue;
        }
        // Hidden files are passed over, among them the temporary files of an output being
        // written.
        bool readable = false;
        if (e.name[0] != '.' &&
            (LooksLikeWave(path, &readable) || (!readable && NamedLikeWave(e.name))))
            list->files.push_back(path);
        else
            ++list->filesSkipped;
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

void PrintSummary(const char* command, const FileList& list, const std::map<int, size_t>& failures,
                  size_t run) {
    size_t failed = 0;
    std::string classes;
    for (const auto& [status, count] : failures) {
        failed += count;
        classes += (classes.empty() ? "" : ", ") + std::to_string(count) + " " +
                   ExitClassName(status) + " (" + std::to_string(status) + ")";
    }
    std::string line = std::to_string(list.files.size()) + " file" +
                       (list.files.size() == 1 ? "" : "s") + ", " + std::to_string(failed) +
                       " failed" + (classes.empty() ? "" : ": " + classes);
    if (run < list.files.size())
        line += ", " + std::to_string(list.files.size() - run) + " not reached";
    if (list.filesSkipped != 0)
        line += "; skipped in folders: " + std::to_string(list.filesSkipped) + " file" +
                (list.filesSkipped == 1 ? "" : "s") + " (not WAVE, or hidden)";
    if (list.foldersSkipped != 0)
        line += std::string(list.filesSkipped != 0 ? ", " : "; skipped in folders: ") +
                std::to_string(list.foldersSkipped) + " folder" +
                (list.foldersSkipped == 1 ? "" : "s") + " (-r descends)";
    fprintf(stderr, "sondrel %s: %s\n", command, line.c_str());
}

} // namespace

FileList ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    FileList list;
    for (const std::string& a : arguments) {
        if (IsFolder(a)) {
            list.many = true;
            AddFolder(a, recursive, &list);
        } else {
            list.files.push_back(a);
        }
    }
    list.many = list.many || list.files.size() != 1;
    return list;
}

bool ParseJobs(const Command& command, const Parsed& parsed, unsigned* jobs, int* status) {
    unsigned cores = std::thread::hardware_concurrency();
    *jobs = cores != 0 ? cores : 1;
    uint64_t value = 0;
    if (parsed.Has("-j") && (!ParseUnsigned(parsed.Value("-j"), 256, &value) || value == 0)) {
        *status = UsageError(command, "-j takes 1 to 256 files at once");
        return false;
    }
    if (value != 0)
        *jobs = unsigned(value);
    return true;
}

int RunEach(const char* command, const FileList& list, unsigned jobs,
            const std::function<int(const std::string& path)>& one) {
    if (!list.many)
        return one(list.files.front());
    // A signal ends the run after the files begun; the summary still says what was done.
    CatchInterrupts();
    struct Result {
        Capture capture;
        int status = 0;
        bool done = false;
    };
    std::vector<Result> results(list.files.size());
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    size_t working = 0; // threads still taking files, guarded by `lock`
    auto work = [&] {
        for (;;) {
            const size_t i = next++;
            if (i >= results.size() || InterruptSignal() != 0)
                break;
            int status;
            {
                CaptureScope scope(&results[i].capture);
                try {
                    status = one(list.files[i]);
                } catch (const std::bad_alloc&) {
                    // As main says it for one file; the other files go on.
                    Error(command, list.files[i] + ": out of memory");
                    status = kExitFailure;
                } catch (const std::exception& e) {
                    Error(command, list.files[i] + ": internal error: " + e.what());
                    status = kExitFailure;
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            results[i].status = status;
            results[i].done = true;
            ready.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock);
        --working;
        ready.notify_all();
    };
    std::vector<std::thread> threads;
    working = std::min<size_t>(jobs, results.size());
    for (size_t t = 0, n = working; t < n; ++t)
        threads.emplace_back(work);

    // Each file's output as soon as it and every file before it are done; after a signal,
    // the files begun are finished and written out, the rest are not reached.
    int worst = kExitOk;
    size_t run = 0;
    std::map<int, size_t> failures;
    for (size_t i = 0; i < results.size(); ++i) {
        {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return results[i].done || working == 0; });
        }
        Result& r = results[i];
        if (!r.done)
            continue; // not begun: a signal stopped the run
        WriteStdout(r.capture.out);
        fputs(r.capture.err.c_str(), stderr);
        r.capture = Capture();
        ++run;
        worst = std::max(worst, r.status);
        if (r.status != kExitOk)
            ++failures[r.status];
    }
    for (std::thread& t : threads)
        t.join();
    if (int signal = InterruptSignal())
        worst = std::max(worst, kExitInterrupted + signal);
    PrintSummary(command, list, failures, run);
    return worst;
}

} // namespace cli
