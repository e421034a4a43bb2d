// One file opened through an importer as an editing host opens it: OpenFile, GetFileInfo
// (once per channel for a file whose channels are offered one at a time), GetFileWarning,
// the audio requests, and CloseFile/DisposeFile at the end. The command-line host, the
// tests and the fuzz targets all drive files through this one class.
//
// Records handed over, and who frees them. A GetFileInfo call hands the importer's per-file
// record (the private data at offset 198) over to the host exactly when it answers 0, 4,
// 18 or 19 AND has written the complete marker (256 at offset 0): the importer writes the
// marker only once the private data is in place, and with 4 it may or may not have got
// that far. With any other answer, or without the marker, nothing was handed over: the
// private-data field is not read and nothing is freed. Every record handed over belongs to
// this HostFile until it goes back, exactly once, through DisposeFile: DisposeRecord for one
// record early, Dispose (or the destructor) for the rest. After that its value is never
// passed again.
//
// The order of the dispose calls. CloseFile, which DisposeFile begins with, closes the
// record's decoding stream only while the slot it is given is not closed yet, and closes the
// file object when the slot holds one. So every record but the last goes back with a slot
// of its own holding 0 (its stream is closed, the file object is not), and the last with the
// file's slot, which closes the file object too. A file with no record is disposed of with
// no record, which closes it.
//
// Threading: one HostFile is used by one thread at a time; several may be used at once.
//
// Handing over between files (HandOverScope, below): a host that runs files one after
// another on a thread keeps the last one open until the next is, as an editing host that
// has a clip open while the next is imported does.
#pragma once

#include "host.h"
#include "records/entry.h"

#include <string>
#include <vector>

namespace hostsdk {

class HostFile {
public:
    // What one GetFileInfo call answered. The fields after `privateData` are what the
    // importer wrote, valid when the record was handed over (HandedOver()).
    struct Record {
        int32_t code = -1;        // GetFileInfo's answer
        int32_t channelIndex = 0; // the index asked about (offset 207)
        uint32_t privateData = 0; // the importer's record; 0 when none was handed over
        uint32_t presentedChannels = 0;
        float sampleRate = 0;
        uint32_t sampleType = 0;
        int64_t frameCount = 0;
        int32_t accessFlags = 0;

        bool HandedOver() const { return privateData != 0; }
        // Access flag bit 0: requests continue in order or start again at frame 0.
        bool SequentialOnly() const { return (accessFlags & 1) != 0; }
    };

    // Open's access modes (FileAccessRecord offset 28).
    static constexpr int32_t kReadOnly = 0;
    static constexpr int32_t kReadWrite = 1;
    // Open's cache key when none is given: a key of this file's own, new for every Open in
    // the process, so that blocks cached for another file are never served for this one.
    static constexpr uint32_t kOwnCacheKey = 0;
    // Describe asks at most this many channels of a file offered one at a time: the count
    // is 16-bit in the format, and an importer that never answers "last channel" must not
    // keep a host asking forever.
    static constexpr int32_t kMaxChannelsAsked = 65536;

    explicit HostFile(const Plugin& plugin) : plugin_(plugin) {}
    ~HostFile() { Dispose(); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // OpenFile on `path` (UTF-8). Answers OpenFile's code; on failure nothing is open.
    // A HostFile opens one file in its life: a second Open answers ResultCannotServe.
    int32_t Open(const std::string& path, int32_t accessMode = kReadOnly,
                 uint32_t cacheKey = kOwnCacheKey);
    // True from a successful Open until Close or Dispose.
    bool IsOpen() const { return slot_ != kClosedFileHandle; }
    // The file handle value (the slot's content): param1 of the audio, metadata and
    // timecode selectors. kClosedFileHandle when not open.
    uint32_t FileHandle() const { return slot_; }
    // The FileAccessRecord of the file (path, mode, cache key and file handle): param1 of
    // GetFileInfo and of TrimFile for this file as its source.
    const unsigned char* AccessRecord() const { return access_; }

    // Every record of the file: GetFileInfo for channel 0 and, while the importer answers
    // "more channels" (the file is offered one channel at a time), for each next channel,
    // up to kMaxChannelsAsked. Answers 0 when the whole file is described (the last call
    // answered 0 or 19), else the code that stopped it (a record handed over with it is
    // kept all the same). The records handed over are appended to Records().
    int32_t Describe();
    // One GetFileInfo call for channel `index`, into a record of the HostFile's own
    // (zero-filled, the index at offset 207). A record handed over is appended to Records().
    Record DescribeChannel(int32_t index);
    // One GetFileInfo call into the host record `info` (FileInfoRecord::kSize bytes, as the
    // caller prepared it: its channel index, any fill). `info` must not hold the complete
    // marker beforehand. A record handed over is appended to Records().
    Record DescribeInto(unsigned char* info);
    // The records handed over and not yet disposed of, in the order they came.
    const std::vector<Record>& Records() const { return records_; }

    // GetFileWarning for `record` into a text buffer of the host's size (256 bytes).
    std::string Warning(const Record& record) const;
    // GetFileWarning into the caller's text buffer; answers its code.
    int32_t Warning(const Record& record, void* textBuffer) const;

    // ImportAudio: `frames` frames from `start` (negative: continue where the last request
    // ended) into one buffer per presented channel.
    int32_t Import(const Record& record, int64_t start, uint32_t frames,
                   float* const* buffers) const;
    // ImportAudioSequential: the next `frames` frames of the sequential reading.
    int32_t ImportSequential(const Record& record, uint32_t frames, float* const* buffers) const;
    // ResetSequentialRead: the sequential reading of `record` starts again at frame 0.
    int32_t ResetSequential(const Record& record) const;
    // ResetSequentialRead for every record; the first code that is not 0, else 0.
    int32_t ResetSequential() const;

    // CloseFile: every record's decoding stream, then the file object. The records stay
    // this HostFile's until Dispose; requests made with them now reach a closed file.
    void Close();
    // DisposeFile for one record, early (its decoding stream is closed, the file is not).
    // `record` must be one of Records(); it leaves the list.
    void DisposeRecord(const Record& record);
    // DisposeFile for every record, closing the file with the last (see the top of this
    // file). Safe to repeat; the destructor calls it.
    void Dispose();

private:
    int32_t Request(uint32_t selector, const Record& record, int64_t start, uint32_t frames,
                    float* const* buffers) const;

    friend class HandOverScope;
    // DisposeFile for `records` of the file in `slot` (see the top of this file).
    static void DisposeOf(const Plugin& plugin, uint32_t slot, std::vector<Record>& records);

    const Plugin& plugin_;
    std::u16string path_;
    alignas(4) unsigned char access_[FileAccessRecord::kSize] = {};
    uint32_t slot_ = kClosedFileHandle;
    bool opened_ = false;
    std::vector<Record> records_;
};

// While one lives on a thread, a file opened read-only that a HostFile disposes of on this
// thread is not disposed of at once: it stays open, untouched, until the thread's next Open
// has been answered (its file open, or refused) or the scope ends, and is disposed of then.
// An importer whose worker thread runs while any of its files is open then keeps it
// through a run of files rather than starting and stopping it for each. An Open for reading
// and writing disposes of the file held first, so that it never holds a file that a writer
// is about to open. One scope a thread: a scope made inside another does nothing.
class HandOverScope {
public:
    HandOverScope();
    ~HandOverScope();
    HandOverScope(const HandOverScope&) = delete;
    HandOverScope& operator=(const HandOverScope&) = delete;

    // Disposes of the file held on this thread, if any.
    static void Release();

private:
    bool owner_;
};

} // namespace hostsdk
