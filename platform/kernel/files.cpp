// Files with the Windows rules that a caller can observe: per-handle positions, share modes
// checked across every open handle of the process, unbuffered handles that refuse misaligned
// transfers, overlapped handles whose transfers complete through a completion port, and
// Win32 error codes.
//
// An unbuffered handle's purpose is that its reads add nothing to the system's file cache.
// A read-only one reads through the cache and drops behind it the pages it brought in
// (DropBehind): measured against O_DIRECT on 1 MiB blocks at 1 to 8 reads in flight
// (bench/read_modes.cpp), that reads a cold file three to four times faster (the system's
// own read-ahead keeps the disk busy) and a cached one at memory speed instead of the disk's,
// and leaves the cache as it found it. One that can write uses O_DIRECT.
#include "io.h"
#include "unicode.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The sector size that unbuffered transfers must be aligned to: the smallest that disks
// use, and the lower bound of the transfer size the host's disk query reports.
constexpr uint64_t kSectorSize = 512;
// What a direct read past the end of a file fills: a page of the page cache.
constexpr uint64_t kPageSize = 4096;

// The access that takes part in share checks. DELETE is what DeleteFileW asks for.
constexpr DWORD kDeleteAccess = 0x00010000;

using Identity = std::pair<dev_t, ino_t>;

struct FileObject;

struct ShareEntry {
    const FileObject* owner;
    DWORD access;
    DWORD share;
};

// Every open of every file in the process, by file identity. One lock also orders opens,
// truncations and deletions against each other.
std::mutex& RegistryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<Identity, std::vector<ShareEntry>>& Registry() {
    static auto* registry = new std::map<Identity, std::vector<ShareEntry>>;
    return *registry;
}

bool NeedsShareCheck(DWORD access) {
    return (access & (GENERIC_READ | GENERIC_WRITE | kDeleteAccess)) != 0;
}

// Windows' rule: a new open must be allowed by the sharing of every existing open, and must
// itself share everything that every existing open already has.
bool SharingAllows(const std::vector<ShareEntry>& opens, DWORD access, DWORD share) {
    if (!NeedsShareCheck(access))
        return true;
    for (const ShareEntry& e : opens) {
        if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ))
            return false;
        if ((access & GENERIC_WRITE) && !(e.share & FILE_SHARE_WRITE))
            return false;
        if ((access & kDeleteAccess) && !(e.share & FILE_SHARE_DELETE))
            return false;
        if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ))
            return false;
        if ((e.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE))
            return false;
        if ((e.access & kDeleteAccess) && !(share & FILE_SHARE_DELETE))
            return false;
    }
    return true;
}

// What a read-only unbuffered handle's reads brought into the system's file cache, dropped
// behind them. Which pages were resident before the handle read them is learned chunk by
// chunk just before the reads reach them (mincore), a stretch ahead of each read so that the
// system's own read-ahead has not brought them in yet; those stay, so a file that was in the
// cache reads at memory speed and is still there afterwards, and an open that reads a header
// learns of the header's chunk only (it costs what it reads, not what the file holds). The
// system keeps a file read in order in folios of up to several MiB and drops a folio only
// when all of it is dropped, so the drop trails the reads by whole chunks; the rest goes when
// the handle's last transfer is done (with what the system's read-ahead brought in past the
// last read). Pages of chunks never learned are never dropped: nothing is known of them.
class DropBehind {
public:
    static constexpr int64_t kChunk = 8 << 20;
    // Learned ahead of every read: far beyond what the system reads ahead of a reader (and
    // the few blocks the plug-in's read-ahead keeps in flight on its other handle).
    static constexpr int64_t kLearnAhead = 32 << 20;

    explicit DropBehind(int fd) : fd_(fd) {}

    // Before a read of [offset, offset + length): learns the chunks it and kLearnAhead after
    // it cover, of a file of `size` bytes, that were not learned yet. A chunk whose residency
    // cannot be had ends all dropping (the cache is left to itself rather than guessed at).
    void Before(int64_t offset, uint64_t length, int64_t size) {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_ || offset < 0 || offset >= size)
            return;
        // Without the memory for what it learns, the handle leaves the cache to itself.
        try {
            LearnFor(offset, length, size);
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    // After a read at `offset` that delivered bytes.
    void After(int64_t offset) {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_ || !someMissing_)
            return;
        low_ = std::min(low_, offset);
        const int64_t end = (offset / kChunk - 1) * kChunk;
        if (end > low_) {
            Drop(low_, end);
            low_ = end;
        }
    }

    // The handle's last transfer is done.
    void Finish() {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_ || !someMissing_ || low_ == INT64_MAX)
            return;
        struct stat st;
        if (fstat(fd_, &st) == 0 && st.st_size > low_)
            Drop(low_, static_cast<int64_t>(st.st_size));
        low_ = INT64_MAX;
    }

private:
    void LearnFor(int64_t offset, uint64_t length, int64_t size) {
        const int64_t chunks = (size + kChunk - 1) / kChunk;
        if (learned_.size() < static_cast<size_t>(chunks))
            learned_.resize(static_cast<size_t>(chunks), false);
        const uint64_t room = static_cast<uint64_t>(size - offset);
        const int64_t end = offset + static_cast<int64_t>(std::min(room, length + kLearnAhead));
        for (int64_t chunk = offset / kChunk; chunk * kChunk < end && !failed_; ++chunk) {
            if (learned_[static_cast<size_t>(chunk)])
                continue;
            failed_ = !Learn(chunk, size);
            learned_[static_cast<size_t>(chunk)] = true;
        }
    }

    // Takes the residency of one chunk's pages; false when it cannot be had.
    bool Learn(int64_t chunk, int64_t size) {
        const int64_t at = chunk * kChunk;
        const size_t length = static_cast<size_t>(std::min(kChunk, size - at));
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(at));
        if (map == MAP_FAILED)
            return false;
        unsigned char pages[kChunk / kPageSize];
        const size_t count = (length + kPageSize - 1) / kPageSize;
        const bool ok = mincore(map, length, pages) == 0;
        munmap(map, length);
        if (!ok)
            return false;
        const size_t first = static_cast<size_t>(at / static_cast<int64_t>(kPageSize));
        for (size_t i = 0; i < count; ++i) {
            if ((pages[i] & 1) == 0) {
                someMissing_ = true;
                continue;
            }
            if (resident_.empty())
                resident_.assign(static_cast<size_t>((size + kPageSize - 1) / kPageSize), false);
            if (first + i < resident_.size())
                resident_[first + i] = true;
        }
        return true;
    }

    // Drops the pages of [from, to) of learned chunks that were not resident, run by run.
    void Drop(int64_t from, int64_t to) {
        int64_t page = from / static_cast<int64_t>(kPageSize);
        const int64_t end = (to + static_cast<int64_t>(kPageSize) - 1) / kPageSize;
        while (page < end) {
            while (page < end && !Droppable(page))
                ++page;
            const int64_t first = page;
            while (page < end && Droppable(page))
                ++page;
            if (page > first)
                posix_fadvise(fd_, static_cast<off_t>(first * kPageSize),
                              static_cast<off_t>((page - first) * kPageSize), POSIX_FADV_DONTNEED);
        }
    }
    bool Droppable(int64_t page) const {
        const int64_t chunk = page * static_cast<int64_t>(kPageSize) / kChunk;
        if (chunk >= static_cast<int64_t>(learned_.size()) || !learned_[static_cast<size_t>(chunk)])
            return false;
        return resident_.empty() || page >= static_cast<int64_t>(resident_.size()) ||
               !resident_[static_cast<size_t>(page)];
    }

    int fd_ = -1;
    std::mutex lock_;            // all below: reads run on several I/O threads at once
    bool failed_ = false;        // a chunk's residency could not be had: nothing is dropped
    bool someMissing_ = false;   // a learned page was not resident: there may be a drop to do
    std::vector<bool> learned_;  // one per chunk
    std::vector<bool> resident_; // one per page; empty: no learned page was resident
    int64_t low_ = INT64_MAX;    // the lowest offset read and not yet dropped behind
};

struct FileObject : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::File;
    ObjectKind Kind() const override { return kKind; }

    ~FileObject() override {
        // The last transfer is done: whatever holds the object is gone.
        if (dropBehind)
            dropBehind->Finish();
        if (fd >= 0)
            close(fd);
    }
    void OnClose() override {
        std::lock_guard<std::mutex> guard(RegistryLock());
        if (!registered)
            return;
        auto it = Registry().find(identity);
        if (it == Registry().end())
            return;
        auto& opens = it->second;
        for (size_t i = 0; i < opens.size(); ++i)
            if (opens[i].owner == this) {
                opens.erase(opens.begin() + static_cast<long>(i));
                break;
            }
        if (opens.empty())
            Registry().erase(it);
        registered = false;
    }

    int fd = -1;
    DWORD access = 0;
    DWORD share = 0;
    bool unbuffered = false;
    bool overlapped = false;
    bool direct = false;                    // O_DIRECT in effect
    std::unique_ptr<DropBehind> dropBehind; // a read-only unbuffered handle's
    Identity identity{};
    bool registered = false;

    std::mutex positionLock; // the file position, and O_DIRECT changes
    int64_t position = 0;

    std::mutex portLock;
    std::shared_ptr<PortObject> port;
    ULONG_PTR key = 0;
};

DWORD ErrorFromErrno(int error, DWORD otherwise) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return otherwise;
    }
}

// ENOENT means "file not found" when the folder exists and "path not found" when it does not.
DWORD MissingError(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat st;
    std::string parent = path.substr(0, slash);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

DWORD OpenError(int error, const std::string& path) {
    return error == ENOENT ? MissingError(path) : ErrorFromErrno(error, ERROR_ACCESS_DENIED);
}

bool PathFromWide(LPCWSTR name, std::string& path) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!PathToUtf8(name, path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

bool Misaligned(uint64_t offset, uint64_t length, const void* buffer) {
    return offset % kSectorSize != 0 || length % kSectorSize != 0 ||
           reinterpret_cast<uintptr_t>(buffer) % kSectorSize != 0;
}

// Some file systems accept O_DIRECT at open and refuse the transfer itself; then the handle
// goes on without it (the alignment rules stay, they are checked before).
bool DropDirect(FileObject& file) {
    std::lock_guard<std::mutex> guard(file.positionLock);
    if (!file.direct)
        return false;
    int flags = fcntl(file.fd, F_GETFL);
    if (flags < 0 || fcntl(file.fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    file.direct = false;
    return true;
}

// Reads until `length` bytes or the end of the file. Returns the bytes read, or -1 with errno.
int64_t ReadAt(FileObject& file, void* buffer, uint64_t length, int64_t offset) {
    uint64_t done = 0;
    while (done < length) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
        ssize_t n = pread(file.fd, static_cast<char*>(buffer) + done, chunk,
                          static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && DropDirect(file))
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t WriteAt(FileObject& file, const void* buffer, uint64_t length, int64_t offset) {
    uint64_t done = 0;
    while (done < length) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
        ssize_t n = pwrite(file.fd, static_cast<const char*>(buffer) + done, chunk,
                           static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && DropDirect(file))
                continue;
            return -1;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t OverlappedOffset(const OVERLAPPED* ov) {
    return static_cast<int64_t>((uint64_t(ov->OffsetHigh) << 32) | ov->Offset);
}

// Records the outcome of an overlapped transfer and queues it on the file's port. `held`,
// when given, is the caller's reference to the file: it goes before the packet is queued, so
// that whoever sees the completion and then closes the file has the last reference (and a
// race detector sees the order through the port's lock).
void Complete(FileObject& file, LPOVERLAPPED ov, DWORD bytes, DWORD error,
              std::shared_ptr<FileObject>* held = nullptr) {
    ov->Internal = StatusFromError(error);
    ov->InternalHigh = bytes;
    std::shared_ptr<PortObject> port;
    ULONG_PTR key;
    {
        std::lock_guard<std::mutex> guard(file.portLock);
        port = file.port;
        key = file.key;
    }
    if (held != nullptr)
        held->reset();
    if (!port)
        return;
    DWORD delay;
    {
        std::lock_guard<std::mutex> guard(Hooks().lock);
        delay = Hooks().completionDelayMs;
    }
    port->Post(
        CompletionPacket{bytes, key, ov, error,
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(delay)});
}

// Takes an injected read failure, if a test asked for one.
DWORD TakeInjectedReadFailure(bool& atCompletion) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    ++Hooks().reads;
    DWORD error = Hooks().failNextReadError;
    atCompletion = Hooks().failAtCompletion;
    Hooks().failNextReadError = 0;
    return error;
}

int64_t FileSizeOf(const FileObject& file) {
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

enum class Transfer { Read, Write };

// The checks that come before any byte moves: the handle's access, the transfer's shape,
// and an unbuffered handle's alignment. False with the last error set; else the offset.
bool CheckTransfer(Transfer kind, FileObject& file, const void* buffer, DWORD length,
                   LPDWORD transferred, const OVERLAPPED* ov, int64_t& offset) {
    DWORD needed = kind == Transfer::Read ? GENERIC_READ : GENERIC_WRITE;
    DWORD error = 0;
    if (!(file.access & needed))
        error = ERROR_ACCESS_DENIED;
    // An overlapped handle has no position: its transfers say where they go.
    else if ((file.overlapped && ov == nullptr) || (ov == nullptr && transferred == nullptr))
        error = ERROR_INVALID_PARAMETER;
    // Events are not part of this subset: overlapped transfers complete through a port.
    else if (file.overlapped && ov->hEvent != nullptr)
        error = ERROR_INVALID_PARAMETER;
    else if (buffer == nullptr && length != 0)
        error = ERROR_NOACCESS;
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(file.positionLock);
        offset = ov != nullptr ? OverlappedOffset(ov) : file.position;
    }
    if (file.unbuffered && Misaligned(static_cast<uint64_t>(offset), length, buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// A read on an overlapped handle bound to a port: it runs on one of the port's I/O threads
// while the caller goes on; completions come in the order the reads were issued (an injected
// failure too). The file lives until the transfer has completed.
void SubmitPortRead(std::shared_ptr<FileObject> file, const std::shared_ptr<PortObject>& port,
                    void* buffer, DWORD length, int64_t offset, LPOVERLAPPED ov, DWORD injected) {
    ov->Internal = kStatusPending;
    ov->InternalHigh = 0;
    // Learned here, in the order the reads are issued, rather than on the I/O threads.
    if (injected == 0 && file->dropBehind)
        file->dropBehind->Before(offset, length, FileSizeOf(*file));
    port->Submit([file, buffer, length, offset, ov, injected] {
        int64_t got = injected != 0 ? 0 : ReadAt(*file, buffer, length, offset);
        if (got > 0 && file->dropBehind)
            file->dropBehind->After(offset);
        DWORD failure = injected != 0 ? injected
                        : got < 0     ? ErrorFromErrno(errno, ERROR_READ_FAULT)
                                      : 0;
        DWORD bytes = got > 0 && failure == 0 ? static_cast<DWORD>(got) : 0;
        return PortObject::Completion([file, ov, bytes, failure]() mutable {
            FileObject& object = *file;
            Complete(object, ov, bytes, failure, &file);
        });
    });
}

// A read on the caller's thread. The bytes read, or -1 with `error` set.
int64_t ReadHere(FileObject& file, void* buffer, DWORD length, int64_t offset, DWORD& error) {
    // An unbuffered read that reaches past the end of the file fills whole pages up to the
    // end and leaves the rest of the buffer as it was, as Windows leaves it beyond the last
    // sector. A direct read here would zero the whole buffer, and hide a reader that counts
    // on bytes past the end that nobody wrote.
    uint64_t wanted = length;
    const int64_t size = file.unbuffered ? FileSizeOf(file) : -1;
    if (size >= 0) {
        uint64_t left = offset < size ? static_cast<uint64_t>(size - offset) : 0;
        wanted = std::min(wanted, (left + kPageSize - 1) / kPageSize * kPageSize);
    }
    if (file.dropBehind)
        file.dropBehind->Before(offset, wanted, size);
    int64_t n = ReadAt(file, buffer, wanted, offset);
    if (n < 0)
        error = ErrorFromErrno(errno, ERROR_READ_FAULT);
    else if (n > 0 && file.dropBehind)
        file.dropBehind->After(offset);
    return n;
}

// The outcome of a transfer that ran on the caller's thread: through the port for an
// overlapped handle, else in the results and the handle's position.
BOOL FinishTransfer(FileObject& file, LPOVERLAPPED ov, LPDWORD transferred, int64_t offset,
                    DWORD moved, DWORD error) {
    if (file.overlapped) {
        Complete(file, ov, error != 0 ? 0 : moved, error);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(file.positionLock);
        file.position = offset + moved;
    }
    if (ov != nullptr) {
        ov->Internal = 0;
        ov->InternalHigh = moved;
    }
    if (transferred != nullptr)
        *transferred = moved;
    return TRUE;
}

BOOL RunTransfer(Transfer kind, const std::shared_ptr<FileObject>& file, void* buffer, DWORD length,
                 LPDWORD transferred, LPOVERLAPPED ov) {
    int64_t offset;
    if (!CheckTransfer(kind, *file, buffer, length, transferred, ov, offset))
        return FALSE;
    if (transferred != nullptr)
        *transferred = 0;
    DWORD error = 0;
    int64_t n = 0;
    if (kind == Transfer::Read) {
        bool failLater = false;
        error = TakeInjectedReadFailure(failLater);
        if (error != 0 && !(failLater && file->overlapped)) {
            SetLastError(error);
            return FALSE;
        }
        if (error == 0 && file->overlapped && offset >= FileSizeOf(*file)) {
            // Overlapped reads at the end fail at once; synchronous ones read 0 bytes.
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        std::shared_ptr<PortObject> port;
        if (file->overlapped) {
            std::lock_guard<std::mutex> guard(file->portLock);
            port = file->port;
        }
        if (port) {
            SubmitPortRead(file, port, buffer, length, offset, ov, error);
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        if (error == 0)
            n = ReadHere(*file, buffer, length, offset, error);
    } else {
        n = WriteAt(*file, buffer, length, offset);
        if (n < 0)
            error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    }
    return FinishTransfer(*file, ov, transferred, offset, n > 0 ? static_cast<DWORD>(n) : 0, error);
}

BOOL DoTransfer(Transfer kind, HANDLE handle, void* buffer, DWORD length, LPDWORD transferred,
                LPOVERLAPPED ov) {
    auto file = Lookup<FileObject>(handle);
    if (!file)
        return FALSE;
    // A Windows call answers a want of memory or threads with an error, never with an
    // exception. A read refused so started nothing: no completion will come for it.
    try {
        return RunTransfer(kind, file, buffer, length, transferred, ov);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::system_error&) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    }
    if (ov != nullptr && file->overlapped)
        ov->Internal = StatusFromError(GetLastError());
    return FALSE;
}

} // namespace

// Associates a file with a port (CreateIoCompletionPort on a file handle).
bool AssociateFileWithPort(HANDLE fileHandle, std::shared_ptr<PortObject> port, ULONG_PTR key) {
    auto file = Lookup<FileObject>(fileHandle);
    if (!file)
        return false;
    std::lock_guard<std::mutex> guard(file->portLock);
    if (file->port) {
        SetLastError(ERROR_INVALID_PARAMETER); // a file belongs to one port for good
        return false;
    }
    file->port = std::move(port);
    file->key = key;
    return true;
}

bool IsDirectHandle(HANDLE handle) {
    auto file = Lookup<FileObject>(handle);
    if (!file)
        return false;
    std::lock_guard<std::mutex> guard(file->positionLock);
    return file->direct;
}

} // namespace platform

using namespace platform;

namespace platform {
namespace {

// What CreateFileW was asked for, checked and decoded.
struct CreateRequest {
    std::string path;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flags = 0;
    bool truncate = false;
    bool unbuffered = false;
    int mode = O_RDONLY;
    // Read-only unbuffered: through the cache, dropping behind (DropBehind, above); an
    // unbuffered handle that can write uses O_DIRECT.
    bool DropsBehind() const { return unbuffered && mode == O_RDONLY; }
};

// False, with the last error set, for arguments that Windows refuses.
bool ParseCreateRequest(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                        CreateRequest& request) {
    if (!PathFromWide(name, request.path))
        return false;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) ||
        (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    request.access = access;
    request.share = share;
    request.disposition = disposition;
    request.flags = flags;
    request.truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    request.unbuffered = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    request.mode = (access & GENERIC_WRITE) || request.truncate ? O_RDWR : O_RDONLY;
    return true;
}

// A descriptor closed on every way out until a FileObject takes it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens what is there first, so that the share check comes before anything changes, then
// creates the file where the disposition allows. -1 with errno set.
int OpenDescriptor(const CreateRequest& request, bool& direct, bool& existed) {
    const int base = request.mode | O_CLOEXEC;
    auto openWith = [&](int flags) {
        if (request.unbuffered && !request.DropsBehind()) {
            int fd = open(request.path.c_str(), flags | O_DIRECT, 0666);
            if (fd >= 0) {
                direct = true;
                return fd;
            }
            if (errno != EINVAL)
                return fd;
            // The file system refuses O_DIRECT. It may have created the file before saying
            // so, hence no O_EXCL on the second try.
            flags &= ~O_EXCL;
        }
        direct = false;
        return open(request.path.c_str(), flags, 0666);
    };
    existed = true;
    int fd = -1;
    if (request.disposition != CREATE_NEW)
        fd = openWith(base);
    if (fd < 0 && (request.disposition == CREATE_NEW || errno == ENOENT) &&
        request.disposition != OPEN_EXISTING && request.disposition != TRUNCATE_EXISTING) {
        existed = false;
        fd = openWith(base | O_CREAT | O_EXCL);
    }
    return fd;
}

// Removes the open that RegisterOpen recorded for `file` (the last one of its identity).
// Called with RegistryLock held.
void UndoRegistration(FileObject& file) {
    if (!file.registered)
        return;
    auto& list = Registry()[file.identity];
    list.pop_back();
    if (list.empty())
        Registry().erase(file.identity);
    file.registered = false;
}

// Checks sharing against every open of the file, empties it when asked, and records the new
// open. 0, or the Windows error. Called with RegistryLock held. Room for the entry is made
// first, so an allocation that fails (it throws) leaves the registry as it was.
DWORD RegisterOpen(FileObject& file, const CreateRequest& request, bool existed,
                   const struct stat& st) {
    auto& opens = Registry()[file.identity];
    auto forget = [&] {
        if (opens.empty())
            Registry().erase(file.identity);
    };
    try {
        opens.reserve(opens.size() + 1);
    } catch (...) {
        forget();
        throw;
    }
    // CREATE_ALWAYS over a file that someone holds is an open like any other: it fails
    // unless every holder shares what it asks for, and only then is the file emptied.
    if (!SharingAllows(opens, request.access, request.share)) {
        forget();
        return ERROR_SHARING_VIOLATION;
    }
    // Only a regular file is emptied: a device or a FIFO opened this way is written in place,
    // as Windows writes to a device it is given, and is never replaced by a file.
    if (request.truncate && existed && S_ISREG(st.st_mode) && ftruncate(file.fd, 0) != 0) {
        forget();
        return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    }
    if (NeedsShareCheck(request.access)) {
        opens.push_back(ShareEntry{&file, request.access, request.share});
        file.registered = true;
    } else {
        forget();
    }
    return 0;
}

// A read-only unbuffered handle's page dropping, or null when it cannot be had (memory
// included): the handle then simply leaves the cache to itself.
std::unique_ptr<DropBehind> StartDropBehind(int fd) {
    return std::unique_ptr<DropBehind>(new (std::nothrow) DropBehind(fd));
}

// The open itself, once the request is checked; INVALID_HANDLE_VALUE with the last error set.
// Everything made is held by an owner until the handle is in the table, so a failure (an
// exception included) leaves no descriptor, registry entry or handle behind.
HANDLE CreateFromRequest(const CreateRequest& request) {
    std::unique_lock<std::mutex> guard(RegistryLock());
    bool direct = false;
    bool existed = true;
    Descriptor fd(OpenDescriptor(request, direct, existed));
    if (fd.Get() < 0) {
        SetLastError(OpenError(errno, request.path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->fd = fd.Release();
    file->access = request.access;
    file->share = request.share;
    file->unbuffered = request.unbuffered;
    file->overlapped = (request.flags & FILE_FLAG_OVERLAPPED) != 0;
    file->direct = direct;
    file->identity = Identity(st.st_dev, st.st_ino);
    if (DWORD error = RegisterOpen(*file, request, existed, st)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE; // the FileObject closes fd
    }
    HANDLE handle = InsertHandle(file);
    if (handle == nullptr) {
        // OnClose is not run for an object that never got a handle.
        UndoRegistration(*file);
        return INVALID_HANDLE_VALUE;
    }
    guard.unlock();
    // Before the caller has the handle, so before any read through it; what it learns of
    // the cache it learns as its reads come (DropBehind::Before).
    if (request.DropsBehind() && S_ISREG(st.st_mode))
        file->dropBehind = StartDropBehind(file->fd);
    const bool reportsExisting =
        existed && (request.disposition == CREATE_ALWAYS || request.disposition == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace
} // namespace platform

WINBASEAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
    // A Windows call answers a want of memory with an error, never with an exception.
    try {
        CreateRequest request;
        if (!ParseCreateRequest(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                dwFlagsAndAttributes, request))
            return INVALID_HANDLE_VALUE;
        return CreateFromRequest(request);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

WINBASEAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return DoTransfer(Transfer::Read, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                      lpOverlapped);
}

WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return DoTransfer(Transfer::Write, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                      lpNumberOfBytesWritten, lpOverlapped);
}

namespace {

// The one seek behind both SetFilePointer forms. Positions past the end are allowed (a
// write there extends the file); positions before the start are not.
bool Seek(HANDLE handle, int64_t distance, DWORD method, bool fits32, int64_t& result) {
    auto file = Lookup<FileObject>(handle);
    if (!file)
        return false;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> guard(file->positionLock);
    int64_t origin = 0;
    if (method == FILE_CURRENT) {
        origin = file->position;
    } else if (method == FILE_END) {
        origin = FileSizeOf(*file);
        if (origin < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
    }
    if ((distance > 0 && origin > INT64_MAX - distance) || origin + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    if (fits32 && origin + distance > 0xFFFFFFFFll) {
        // Without a high part the new position must fit 32 bits; Windows refuses the rest.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    file->position = origin + distance;
    result = file->position;
    return true;
}

} // namespace

WINBASEAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    // With no high part the distance is a signed 32-bit value; with one, the two halves
    // form a signed 64-bit distance.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr)
        distance =
            static_cast<int64_t>((uint64_t(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove));
    int64_t position;
    if (!Seek(hFile, distance, dwMoveMethod, lpDistanceToMoveHigh == nullptr, position))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh != nullptr)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    // A low part of 0xFFFFFFFF is a real position; the cleared error tells it from failure.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(position);
}

WINBASEAPI BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                        PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    int64_t position;
    if (!Seek(hFile, liDistanceToMove.QuadPart, dwMoveMethod, false, position))
        return FALSE;
    if (lpNewFilePointer != nullptr)
        lpNewFilePointer->QuadPart = position;
    return TRUE;
}

WINBASEAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = Lookup<FileObject>(hFile);
    if (!file)
        return FALSE;
    if (lpFileSize == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    int64_t size = FileSizeOf(*file);
    if (size < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    lpFileSize->QuadPart = size;
    return TRUE;
}

WINBASEAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh != nullptr)
        *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size.QuadPart);
}

WINBASEAPI BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto file = Lookup<FileObject>(hFile);
    if (!file)
        return FALSE;
    if (!(file->access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(file->positionLock);
    if (ftruncate(file->fd, static_cast<off_t>(file->position)) != 0) {
        SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto file = Lookup<FileObject>(hFile);
    if (!file)
        return FALSE;
    if (!(file->access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(file->fd) != 0) {
        SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL) {
    if (!Lookup<FileObject>(hFile))
        return FALSE;
    if (lpOverlapped == nullptr || lpNumberOfBytesTransferred == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Transfers of a file without a port finish before ReadFile and WriteFile return; a read
    // through a port is known once its completion has been dequeued.
    if (lpOverlapped->Internal == kStatusPending) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    DWORD error = ErrorFromStatus(lpOverlapped->Internal);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    std::string path;
    if (!PathFromWide(lpFileName, path))
        return FALSE;
    std::lock_guard<std::mutex> guard(RegistryLock());
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        SetLastError(OpenError(errno, path));
        return FALSE;
    }
    // Only files and links are deleted: Windows refuses to delete a device, and a FIFO or a
    // device node here is one.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Deleting opens the file for DELETE: every holder must share deletion.
    auto it = Registry().find(Identity(st.st_dev, st.st_ino));
    if (it != Registry().end() &&
        !SharingAllows(it->second, kDeleteAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(OpenError(errno, path));
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Global memory handles are not closed this way, as on Windows.
    return RemoveHandle(hObject, ObjectKind::Global, true) != nullptr;
}
