// `sondrel meta get FILE TYPE --index N`: any copy of a chunk that a file holds more than once
// (a marker-label LIST before an INFO LIST, say), copied from the file by the host's own walk
// over its chunks; the importer's metadata request reaches only the last.
#include "io/chunk_copy.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

namespace cli {
namespace {

// 1048576 bytes, the most of a chunk held in memory at once, however large the chunk is.
constexpr size_t kCopyPiece = 1u << 20;

} // namespace

// Everything that can be refused from the header is checked before the output is prepared.
int MetaGetCopy(const Command& command, const Parsed& p, const std::string& path,
                const std::string& type) {
    const char* name = command.name;
    uint64_t index = 0;
    if (!ParseUnsigned(p.Value("--index"), 1000000, &index))
        return UsageError(command, "--index takes the copy's number as meta list gives it, "
                                   "from 0");
    WaveScan s = ScanWave(path);
    if (!s.opened) {
        Error(name, path + ": cannot open: " + SystemError(s.openError));
        return kExitCannotOpen;
    }
    if (s.container.empty()) {
        Error(name, path + ": cannot read: not a RIFF/WAVE file");
        return kExitNotSupported;
    }
    const WaveChunk* chunk = nullptr;
    uint64_t copies = 0;
    // `copies` advances only on a matching id, and the loop runs on after a hit so that the error
    // can give the total. With LIST, data, LIST and index 1, the first LIST compares 0 and the
    // second 1, which is taken; index 5 finds nothing and reports 2.
    for (const WaveChunk& c : s.chunks)
        if (c.id == type && copies++ == index)
            chunk = &c;
    if (chunk == nullptr) {
        Error(name, path + ": no " + type + " chunk #" + std::to_string(index) + " (the file has " +
                        std::to_string(copies) + ")");
        return kExitFailure;
    }
    // Skips the chunk's 8-byte header, where its recorded offset points.
    const uint64_t body = uint64_t(chunk->offset) + 8;
    // Subtracts instead of adding body and size, a sum that could wrap for a huge declared size;
    // the first test keeps the subtraction from going below zero. In a file of 1000 bytes with the
    // header at 900, body is 908 and at most 92 bytes pass.
    if (body > uint64_t(s.fileSize) || chunk->size > uint64_t(s.fileSize) - body) {
        Error(name, path + ": cannot read the " + type + " metadata: the file ends inside it");
        return kExitDamaged;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> source(OpenFileUtf8(path, "rb"), fclose);
    const bool seeked = source && SeekTo(source.get(), int64_t(body));
    if (!seeked) {
        Error(name, path + ": cannot read: " + SystemError(errno != 0 ? errno : EIO));
        return kExitCannotOpen;
    }

    Output output;
    const std::string outPath = p.Has("-o") ? p.Value("-o") : "-";
    int status = output.Prepare(name, outPath, path);
    if (status != kExitOk)
        return status;
    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;
    status =
        CopyChunkData(name, source.get(), chunk->size, out, path, outPath, type, !p.Has("--quiet"));
    // Commits only a complete copy; after a failure the copy's own status is returned and Commit
    // is not called.
    return status != kExitOk ? status : output.Commit(name);
}

int CopyChunkData(const char* name, FILE* source, uint64_t size, FILE* out, const std::string& path,
                  const std::string& outPath, const std::string& type, bool showProgress) {
    // A small chunk gets a buffer of just its size. For an empty chunk the buffer is empty too,
    // the loop never runs and the copy succeeds.
    std::vector<unsigned char> piece(size_t(std::min<uint64_t>(kCopyPiece, size)));
    Progress progress(int64_t(size), showProgress);
    CatchInterrupts();
    uint64_t copied = 0;
    // The signal is looked at between pieces, so an interrupt takes effect once the current piece
    // is written.
    while (copied < size && InterruptSignal() == 0) {
        // 2621440 bytes go as two pieces of 1048576 and a last one of 524288.
        const size_t n = size_t(std::min<uint64_t>(piece.size(), size - copied));
        if (fread(piece.data(), 1, n, source) != n) {
            Error(name, path + ": cannot read the " + type + " metadata: the file ends inside it");
            return kExitDamaged;
        }
        if (fwrite(piece.data(), 1, n, out) != n) {
            Error(name, outPath + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
        copied += n;
        progress.Update(int64_t(copied));
    }
    progress.Finish();
    // Asked again after the loop, so a signal during the last piece also counts as an
    // interruption, even though all bytes were copied. Signal 2 gives status 130.
    if (int signal = InterruptSignal()) {
        // Part of a chunk is not the chunk: the output is left as it was.
        Error(name, "interrupted: " + outPath + " is left as it was");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace cli
