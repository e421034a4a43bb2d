// What the fuzz targets that drive the plug-in share: the plug-in, loaded and started once per
// process as a host does (its format description asked for then, as a host asks once), a
// scratch folder of the process's own (parallel jobs never share files), and the host state
// emptied after every input (cached blocks, the record of acquired suites) so that an input
// leaves nothing behind and leak checking stays useful.
//
// One file stays open for the whole session, as a host with a project open always holds some:
// the plug-in's read-ahead worker starts with the first open file and stops with the last,
// so without it every input would pay for a thread start and a thread join. The host's
// buffers reuse storage set aside once, as a long-running host's do, instead of mapping a
// fresh mebibyte for every block of every input.
#pragma once

#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>
#include <hostsdk/host_file.h>
#include <hostsdk/records/format.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fuzzing {

[[noreturn]] inline void Violation(const char* target, const char* invariant) {
    fprintf(stderr, "%s: invariant violated: %s\n", target, invariant);
    abort();
}

class Session {
public:
    static Session& Get() {
        static Session session;
        return session;
    }

    const hostsdk::Plugin& Plugin() const { return plugin_; }
    // For drivers that take the plug-in as a host program holds it (the CLI's commands).
    hostsdk::Plugin& MutablePlugin() { return plugin_; }
    // A path in the process's scratch folder.
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    static bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        bool ok = fwrite(data, 1, size, f) == size;
        return fclose(f) == 0 && ok;
    }
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::vector<uint8_t> out;
        if (FILE* f = fopen(path.c_str(), "rb")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                out.insert(out.end(), chunk, chunk + n);
            fclose(f);
        }
        return out;
    }

    // After every input: no block of it stays cached, no suite acquisition stays logged.
    void EndInput() {
        hostsdk::BlockCache::Get().Clear();
        hostsdk::Host::Get().ClearAcquiredSuites();
    }

private:
    // TMPDIR when it is set, else memory when the system has room there: an input is
    // written, read, trimmed and renamed thousands of times a second, and on a disk file
    // system the journal's work for that is more than the plug-in's. A container's small
    // /dev/shm (64 MiB) could fill with many jobs' copies and decodes: /tmp then.
    static std::string ScratchRoot() {
        if (const char* tmp = getenv("TMPDIR"))
            return tmp;
        std::error_code error;
        const std::filesystem::space_info room = std::filesystem::space("/dev/shm", error);
        return !error && room.available >= (uintmax_t(1) << 30) ? "/dev/shm" : "/tmp";
    }

    Session() {
        std::string error;
        if (!plugin_.Load(hostsdk::DefaultPluginPath(), &error)) {
            fprintf(stderr, "fuzz: %s\n", error.c_str());
            abort();
        }
        unsigned char startup[hostsdk::StartupRecord::kSize] = {};
        plugin_.Call(hostsdk::kStartup, startup, nullptr);
        unsigned char format[hostsdk::FormatDescriptionRecord::kSize] = {};
        plugin_.Call(hostsdk::kGetFormatDescription, 0u, hostsdk::FromPointer(format));
        dir_ = ScratchRoot() + "/sondrel-fuzz-" + std::to_string(getpid());
        // A folder of this name can only be left by a dead process that had our id (forked
        // jobs end without destructors, and ids come round again within minutes): what it
        // holds is not ours, and a target that checks what an input leaves would trip on it.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::create_directories(dir_);
        // A block and its alignment, for a handful of blocks in use at once.
        hostsdk::BlockCache::Get().KeepSpareStorage(8, (1u << 20) + (1u << 16));
        // What the importer leaves unwritten in a block shows as the pattern.
        hostsdk::BlockCache::Get().SetNewBufferFill(hostsdk::BlockCache::kNewBufferFill);
        // Beside the scratch folder, not in it: targets check what an input leaves there.
        keptPath_ = dir_ + ".kept.wav";
        static const uint8_t kSilence[] = {
            'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't', ' ',
            16,  0,   0,   0,   1,   0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58, 1,   0,
            2,   0,   16,  0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   0,    0,    0,   0};
        kept_ = std::make_unique<hostsdk::HostFile>(plugin_);
        if (!WriteFile(keptPath_, kSilence, sizeof kSilence) ||
            kept_->Open(keptPath_) != hostsdk::ResultNoError) {
            fprintf(stderr, "fuzz: cannot keep %s open\n", keptPath_.c_str());
            abort();
        }
        EndInput();
    }
    ~Session() {
        kept_.reset();
        plugin_.Call(hostsdk::kShutdown, 0u, 0u);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::filesystem::remove(keptPath_, ignored);
    }

    hostsdk::Plugin plugin_;
    std::string dir_;
    std::string keptPath_;
    std::unique_ptr<hostsdk::HostFile> kept_;
};

} // namespace fuzzing
