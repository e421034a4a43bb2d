// Where a writing command puts its bytes: a temporary file beside the output, renamed over it
// at the end; a device or FIFO written in place.
#include "commands.h"
#include "io/text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <dirent.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <memory>

namespace cli {

bool SeekTo(FILE* f, int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, offset, SEEK_SET) == 0;
#endif
}

bool WriteAt(FILE* f, int64_t offset, const std::vector<unsigned char>& bytes) {
    return SeekTo(f, offset) && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

uint32_t WholeHertz(double rate) {
    if (!(rate > 0))
        return 0;
    if (rate >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(rate + 0.5);
}

// -- output

namespace {

bool SameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        std::u16string wide = hostsdk::Utf8ToUtf16(path);
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        BOOL ok = GetFileInformationByHandle(h, info);
        CloseHandle(h);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

// True when `path` names something other than a regular file or nothing: a device, a FIFO.
bool IsSpecial(const std::string& path) {
#if defined(_WIN32)
    std::string lower;
    for (char c : path)
        lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "nul" || lower.rfind("\\\\.\\", 0) == 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

// Whether anything (a file, a folder, a link) is at `path`.
bool FileExists(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    return GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str())) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

std::string SystemTemporaryFolder() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return ".\\";
    return hostsdk::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(folder), n));
#else
    const char* folder = getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/";
#endif
}

// A temporary file of ours is left behind only by a process that could not clean up (killed
// with SIGKILL, out of memory, power lost). One is stale when its process no longer runs and
// it has not been written for kStaleAfterSeconds: the age keeps the files of a live writer
// that this machine cannot see (another machine's or container's process on a shared folder).
constexpr int64_t kStaleAfterSeconds = 600;

// The process id in a name of ours, ".NAME.sondrel-PID-N.part", or 0.
unsigned long TemporaryOwner(const std::string& name) {
    const std::string tail = ".part";
    if (name.size() < 2 + tail.size() || name[0] != '.' ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const size_t mark = name.rfind(".sondrel-");
    if (mark == std::string::npos || mark == 0)
        return 0;
    const std::string numbers = name.substr(mark + 9, name.size() - tail.size() - mark - 9);
    const size_t dash = numbers.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == numbers.size() ||
        numbers.find_first_not_of("0123456789-") != std::string::npos ||
        numbers.find('-', dash + 1) != std::string::npos || dash > 10)
        return 0;
    return strtoul(numbers.substr(0, dash).c_str(), nullptr, 10);
}

bool ProcessRuns(unsigned long pid) {
    if (pid == static_cast<unsigned long>(getpid()))
        return true;
#if defined(_WIN32)
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (h == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER; // no such process
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

// Removes the stale temporary files of ours in `folder` ("" for the current one).
void RemoveStaleTemporaries(const std::string& folder) {
    const int64_t now = int64_t(time(nullptr));
#if defined(_WIN32)
    std::u16string pattern = hostsdk::Utf8ToUtf16((folder.empty() ? ".\\" : folder) + ".*.part");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &data);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        std::string name = hostsdk::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data.cFileName));
        unsigned long pid = TemporaryOwner(name);
        // FILETIME: 100 ns since 1601.
        const int64_t written = int64_t(((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime) /
                                        10000000) -
                                11644473600ll;
        if (pid != 0 && now - written >= kStaleAfterSeconds && !ProcessRuns(pid))
            RemoveFileUtf8(folder + name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
#else
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const unsigned long pid = TemporaryOwner(name);
        struct stat st;
        if (pid == 0 || lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now - int64_t(st.st_mtime) >= kStaleAfterSeconds && !ProcessRuns(pid))
            unlink((folder + name).c_str());
    }
    closedir(d);
#endif
}

// A new file named for `path` in its folder (or in `folder` when one is given), made
// exclusively; its name, or empty with errno set.
std::string CreateTemporaryBeside(const std::string& path, std::string folder = std::string()) {
    if (folder.empty())
        folder = FolderOf(path);
    std::string name = FileNameOf(path);
    RemoveStaleTemporaries(folder);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".sondrel-" + std::to_string(getpid()) + "-" +
                                std::to_string(counter++) + ".part";
#if defined(_WIN32)
        std::u16string wide = hostsdk::Utf8ToUtf16(candidate);
        int fd = _wopen(reinterpret_cast<const wchar_t*>(wide.c_str()),
                        _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return candidate;
        }
#else
        int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The output keeps the permissions of the file it replaces from its first byte:
            // a private file's new bytes are never readable by others while written. (Commit
            // gives them again to a temporary that a writer made anew.)
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                fchmod(fd, st.st_mode & 07777);
            close(fd);
            return candidate;
        }
#endif
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

// --no-clobber: set once by the command, before any output is prepared.
bool noClobber = false;

// Puts `from` at `to` only where nothing is there yet, in one step (EEXIST otherwise), so
// that a file made at `to` meanwhile is never replaced.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    std::u16string a = hostsdk::Utf8ToUtf16(from), b = hostsdk::Utf8ToUtf16(to);
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(a.c_str()), reinterpret_cast<LPCWSTR>(b.c_str()),
                    0) != FALSE)
        return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                        : EIO;
    return false;
#else
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
#endif
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    std::u16string a = hostsdk::Utf8ToUtf16(from), b = hostsdk::Utf8ToUtf16(to);
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(a.c_str()), reinterpret_cast<LPCWSTR>(b.c_str()),
                    MOVEFILE_REPLACE_EXISTING) != FALSE)
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Copies the file `from` into `out` (a device, FIFO or standard output), stopping on a
// signal.
bool CopyInto(const std::string& from, FILE* out) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFileUtf8(from, "rb"), fclose);
    if (!in || out == nullptr)
        return false;
    std::vector<unsigned char> piece(1 << 20);
    size_t n;
    while (InterruptSignal() == 0 && (n = fread(piece.data(), 1, piece.size(), in.get())) > 0)
        if (fwrite(piece.data(), 1, n, out) != n)
            return InterruptSignal() != 0;
    return !ferror(in.get());
}

} // namespace

void SetNoClobber(bool keep) {
    noClobber = keep;
}

int Output::Prepare(const char* command, const std::string& path, const std::string& input,
                    bool staged, uint64_t stagedBytes) {
    path_ = path;
    writePath_ = path;
    // From here a signal stops the command, which then leaves no temporary file behind.
    CatchInterrupts();
    if (path == "-" && !staged)
        return kExitOk;
    const bool special = path == "-" || IsSpecial(path);
    if (path != "-" && !input.empty() && SameFile(path, input)) {
        Error(command,
              OutputName(path) + ": cannot write: it is the input file (give another output)");
        return kExitCannotWrite;
    }
    if (noClobber && !special && FileExists(path)) {
        Error(command, OutputName(path) + ": cannot write: " + SystemError(EEXIST) +
                           " (--no-clobber keeps it)");
        return kExitCannotWrite;
    }
    if (special && !staged)
        return kExitOk;
#if !defined(_WIN32)
    if (special) {
        // Said before anything is written, rather than a copy that fails part-way.
        const std::string folder = SystemTemporaryFolder();
        struct statvfs fs;
        if (stagedBytes != 0 && statvfs(folder.c_str(), &fs) == 0 &&
            uint64_t(fs.f_bavail) * fs.f_frsize < stagedBytes) {
            Error(command, OutputName(path) +
                               ": cannot write: the copy for a FIFO, device or standard output "
                               "is staged in " +
                               folder + ", which has " +
                               std::to_string(uint64_t(fs.f_bavail) * fs.f_frsize) +
                               " bytes free of the " + std::to_string(stagedBytes) +
                               " it needs (TMPDIR names another folder): " + SystemError(ENOSPC));
            return kExitCannotWrite;
        }
    }
#else
    (void)stagedBytes; // GetDiskFreeSpaceEx would say; the system's folder is seldom small
#endif
    errno = 0;
    // A device or FIFO gets the bytes copied from a file of the system's temporary folder,
    // never a file beside it (in /dev, say).
    writePath_ = special ? CreateTemporaryBeside(path, SystemTemporaryFolder())
                         : CreateTemporaryBeside(path);
    copyOut_ = special;
    if (writePath_.empty()) {
        Error(command,
              OutputName(path) + ": cannot write: " + SystemError(errno != 0 ? errno : EIO));
        return kExitCannotWrite;
    }
    temporary_ = true;
#if !defined(_WIN32)
    struct stat st;
    if (!special && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        keptMode_ = int(st.st_mode & 07777);
#endif
    return kExitOk;
}

FILE* Output::Target() {
    if (target_ == nullptr && copyOut_)
        target_ = path_ == "-" ? stdout : OpenFileUtf8(path_, "wb");
    return target_;
}

FILE* Output::OpenStream(const char* command) {
    if (path_ == "-") {
        stream_ = stdout;
        return stream_;
    }
    stream_ = OpenFileUtf8(writePath_, "wb");
    if (stream_ == nullptr) {
        Error(command, OutputName(path_) + ": cannot write: " + SystemError(errno));
        return nullptr;
    }
    setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
    return stream_;
}

int Output::Commit(const char* command) {
    bool ok = true;
    errno = 0;
    if (stream_ == stdout)
        ok = fflush(stdout) == 0;
    else if (stream_ != nullptr)
        ok = fclose(stream_) == 0;
    stream_ = nullptr;
    if (ok && temporary_ && copyOut_) {
        if (!streamed_)
            ok = CopyInto(writePath_, Target());
        FILE* target = Target();
        ok = ok && target != nullptr && (target == stdout ? fflush(target) : fclose(target)) == 0;
        target_ = nullptr;
    } else if (ok && temporary_) {
#if !defined(_WIN32)
        // The replaced file's permissions, also where a writer made the file anew (the
        // importer's trimmed copy is created by its own open).
        if (keptMode_ >= 0)
            ok = chmod(writePath_.c_str(), mode_t(keptMode_)) == 0;
#endif
        ok = ok && (noClobber ? RenameNoReplace(writePath_, path_) : RenameOver(writePath_, path_));
    }
    if (!ok) {
        Error(command,
              OutputName(path_) + ": cannot write: " + SystemError(errno != 0 ? errno : EIO));
        Abandon();
        return kExitCannotWrite;
    }
    if (copyOut_)
        RemoveFileUtf8(writePath_);
    temporary_ = false;
    return kExitOk;
}

void Output::Abandon() {
    if (stream_ != nullptr && stream_ != stdout)
        fclose(stream_);
    stream_ = nullptr;
    if (target_ != nullptr && target_ != stdout)
        fclose(target_);
    target_ = nullptr;
    if (temporary_)
        RemoveFileUtf8(writePath_);
    temporary_ = false;
}
std::string CreateStagingFile(const std::string& path) {
    return CreateTemporaryBeside(path, SystemTemporaryFolder());
}

} // namespace cli
