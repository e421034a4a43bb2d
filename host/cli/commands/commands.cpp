// The commands of the command-line host, their synopses and help texts: the table that
// `sondrel` dispatches on, kept apart from the program so that other drivers of the
// commands (the fuzz target of the command-line host) link the same table.
#include "commands.h"

#include <stdlib.h>
#include <string.h>

namespace cli {
namespace {

#define RANGE_HELP                                                                                 \
    "  --start POS      the first frame: a frame number, a time such as 1:02.5, 62.5s\n"           \
    "                   or 1:00:00, a timecode hh:mm:ss:ff (hh:mm:ss;ff drop-frame),\n"            \
    "                   or @hh:mm:ss:ff, a time of day counted from the take's start\n"            \
    "                   (its bext time reference) (default 0)\n"                                   \
    "  --frames LEN     how many frames, as a count, a time or a timecode; @hh:mm:ss:ff\n"         \
    "                   ends at that time of day; a range reaching past the end ends at\n"         \
    "                   the end (default: to the end)\n"                                           \
    "  --fps RATE       the timecode's rate: 24, 25, 29.97, 30000/1001, ... (default:\n"           \
    "                   the file's iXML timecode rate)\n"
// A single option line closed by its own newline, so it can stand anywhere in an option list. In
// decode the flag reaches nothing but the progress bar; error messages are printed with or without
// it.
#define QUIET_HELP                                                                                 \
    "  --quiet          no progress bar (it is shown only while stderr is a terminal)\n"
// Opens without a blank line so that it can continue a paragraph, as in decode; the other texts
// put the extra newline in front themselves. It is also where --no-clobber is explained.
// DecodeCommand keeps the promise by order: it prepares the output, writes, and calls Commit last,
// so its failure returns all come before the old file would be replaced.
#define OUTPUT_HELP                                                                                \
    "The output is written to a temporary file beside it, .NAME.sondrel-PID-N.part,\n"             \
    "and renamed over it at the end, so an existing file is replaced whole or not at\n"            \
    "all, keeping its permissions; a device or a FIFO is written in place, never\n"                \
    "replaced. An output that is the input is refused. A temporary file left by a\n"               \
    "process that was killed is removed by the next command that writes in its folder,\n"          \
    "once that process is gone and the file is 10 minutes old. With --no-clobber an\n"             \
    "output (and every mono of a split) that exists is kept and the command refused.\n"
// The statuses are 128 + 2, 128 + 15 and 128 + 1. It fits commands that keep a partial result:
// decode looks for a signal between requests, rewrites the header for the frames done, and still
// commits. Commands that keep nothing, or that finish their write first, carry their own wording
// instead of this block.
#define SIGNAL_HELP                                                                                \
    "On SIGINT, SIGTERM or SIGHUP the command stops at a frame boundary and KEEPS what\n"          \
    "it wrote: a valid file whose header gives the frames it holds (on standard output\n"          \
    "or a FIFO the header already sent cannot be mended); it exits with 128 + the\n"               \
    "signal's number (130, 143, 129).\n"
// Holds two option lines, then a blank line and prose, so it has to follow a command's other
// options: an option block placed after it would appear beneath the prose. Text that comes after
// it has to bring its own leading newline, as check and report do.
#define MANY_HELP                                                                                  \
    "  -r               descend into the folders among FILE... (links to folders too)\n"           \
    "  -j N             files at once, 1 to 256 (default: the CPUs it may run on)\n"               \
    "\nSeveral files and folders may be given: a folder stands for its files named\n"              \
    ".wav or .bwf (any case), whatever their bytes (one that is not WAVE fails and\n"              \
    "says what it is), and its other files whose first bytes are WAVE; hidden files\n"             \
    "are skipped and counted (--verbose names each), and a folder holding no WAVE file\n"          \
    "fails. Output comes in the order given; a last line on stderr counts the files,\n"            \
    "the failures by exit status and the files that warned, by kind; the exit status\n"            \
    "is the highest of the files'. On a terminal, stderr shows files done, MB/s and\n"             \
    "the time left.\n"
// Goes with a [--strict] in the synopsis of each command that includes it. The option changes how
// a warning counts, not what is warned of: without it a truncated file still decodes, to its last
// whole frame.
#define STRICT_HELP                                                                                \
    "  --strict         a file the header or the importer warns of (truncated, never\n"            \
    "                   finalized, sizes that disagree) fails with status 5\n"
// The 16 MiB here is plain text, tied to no constant, so it has to be changed by hand along with
// the budget it describes. Decode applies the option while parsing, before the input is opened.
#define CACHE_HELP "  --cache MiB      the host's block cache budget (default 16 MiB)\n"

// Takes none of the shared blocks: describe asks about the importer itself and has no FILE, so
// ranges, caches and folders do not apply.
const char kDescribeHelp[] = "The format the importer registers: its code, names, extensions "
                             "and flags.\n\n  --json           as one JSON object\n";

// The --json promise is a contract for scripts: every key is present for every file and a missing
// value is null, so dropping a key breaks readers even where it would be empty. The synopsis
// offers --json and --brief as alternatives.
const char kInfoHelp[] =
    "What the importer tells a host about FILE (rate, channels, sample type, frames,\n"
    "access), beside what its header says: the format tag and its name, bits per\n"
    "sample, block align, byte rate, the speaker layout, duration (h:mm:ss.mmm), file\n"
    "size, the chunk list, every bext field (coding history, UMID, loudness), the\n"
    "time reference as timecode at the iXML rate, the iXML summary (project, scene,\n"
    "take, tape, note, circled, timecode, file UID, track names), cue points with\n"
    "their labels and notes, sampler loops, the PEAK chunk and the INFO texts.\n"
    "Inconsistencies in the header (a truncated data chunk, a byte rate that disagrees\n"
    "with the format or with the ADPCM blocks) are warnings, also on stderr; a streamed\n"
    "file (a data size of 0xFFFFFFFF) is said to be streamed. The container is RIFF,\n"
    "RF64 or BW64, the last two with their ds64 sizes. Plain words by default: sample\n"
    "types by name, rates in hertz, a file offered one channel at a time said once.\n\n"
    "  --channel N      the answer for channel N of a file offered one channel at a time\n"
    "  --verbose        the importer's result codes and access flags, and every channel\n"
    "                   of a file offered one channel at a time, beside the words\n"
    "  --json           as one JSON object a line with the same keys for every file\n"
    "                   (absent values are null); see the README for the schema\n"
    "  --brief          one line a file: name, format, rate/bits/channels, duration,\n"
    "                   timecode start, scene and take, the first warning\n" STRICT_HELP MANY_HELP;

// "Fewer for many channels" comes from AllocateBuffers, which divides 1 MiB by 8 bytes per
// channel: 2 channels keep 65536 frames, 8 channels get 16384, and the result never falls below
// 256 unless the run itself is shorter. An explicit --request skips that sizing and may be 1 to
// 4194304. ParseDecodeOptions refuses --split with --raw or with OUT -, and --pcm without --split
// or with --sequential. With --sequential the frames before --start are read and dropped, so a
// late start costs time.
const char kDecodeHelp[] =
    "Decodes FILE through the importer, as a host receives it, into a 32-bit float\n"
    "WAVE file: WAVE_FORMAT_EXTENSIBLE with the source's speaker mask where it has one,\n"
    "RF64 where the file would pass 4 GiB. OUT - is standard output.\n\n"
    "  -o OUT           the output (needed)\n"
    "  --raw            bare interleaved little-endian float32, no header\n" RANGE_HELP
    "  --request N      frames per ImportAudio request (default 65536, fewer for many\n"
    "                   channels)\n"
    "  --sequential     through ImportAudioSequential\n"
    "  --split          one mono file per channel into the folder OUT, named\n"
    "                   NAME_TRACK.wav after FILE and the channel's iXML track name\n"
    "                   (else its speaker, else its number from 1; characters that\n"
    "                   cannot be in a file name become _), each with FILE's bext and\n"
    "                   iXML (its track list that channel's; the time references moved\n"
    "                   on by --start) and a coding-history line for what it holds;\n"
    "                   interrupted, it leaves no file\n"
    "  --pcm            with --split: each mono in the source's PCM or float format,\n"
    "                   its samples as they lie (24-bit stays 24-bit)\n"
    "  --past-stated-end  a take whose header was last updated before the recording\n"
    "                   stopped (info: \"stale header\"): the whole frames after the\n"
    "                   data chunk's stated end are read too, from a copy of the take\n"
    "                   staged in the temporary folder (TMPDIR)\n" CACHE_HELP QUIET_HELP STRICT_HELP
    "\nA truncated file decodes with a warning, to the last whole frame it holds.\n"
    "If the importer fails part-way, the output is left as it was.\n" OUTPUT_HELP SIGNAL_HELP;

// Since bytes are copied and not decoded, a cut must fall between frames; in a block-coded format
// a frame has no bytes of its own, hence the list of formats that do not trim. "Streamed" is the
// word info's help uses for a size of 0xFFFFFFFF too, so keep the two texts in step.
const char kTrimHelp[] =
    "A copy of a range of FILE's audio, byte for byte, with FILE's format chunk (the\n"
    "importer's TrimFile). PCM, float, A-law and mu-law files trim; ADPCM, GSM and\n"
    "MPEG files do not (their frames are coded in blocks that cannot be cut as\n"
    "bytes), nor a file the importer reads only in order.\n\n"
    "  -o OUT           the output file (needed); a FIFO, a device, or - for\n"
    "                   standard output: a PCM or float copy of more than 65536\n"
    "                   frames is sent as it is written, its RIFF size 0xFFFFFFFF\n"
    "                   (\"streamed\"; on Linux)\n"
    "  --past-stated-end  as for decode: the frames after a stale header's data\n"
    "                   chunk are part of the take\n" RANGE_HELP QUIET_HELP
    "\n" OUTPUT_HELP SIGNAL_HELP;

// Both forms of set take the same number of arguments; what sets them apart here is the word after
// FILE, a four-character chunk type or a field name. SIGNAL_HELP is left out because set changes
// FILE in place: stopping half-way would leave a partly written chunk, so the write is completed
// before the exit.
const char kMetaHelp[] =
    "The metadata kept in FILE as RIFF chunks, through the importer.\n\n"
    "  get FILE TYPE    writes the data of the last TYPE chunk (four characters, such\n"
    "                   as bext or LIST) to standard output, or to -o DATAFILE; a\n"
    "                   large chunk is copied in pieces (--quiet: no progress bar);\n"
    "                   exit 1 when there is none; --index N: copy N of them (from 0)\n"
    "  set FILE TYPE DATAFILE   writes DATAFILE's bytes as the TYPE chunk (a LIST\n"
    "                   takes the place of the LIST of its own list type); --index N:\n"
    "                   only if that chunk is #N (the importer writes no other)\n"
    "  set FILE FIELD TEXT      changes one field, the rest of its chunk kept:\n"
    "                   bext.description, originator, originatorReference,\n"
    "                   originationDate, originationTime, timeReference (samples, a\n"
    "                   time, or @hh:mm:ss:ff at --fps or the iXML rate; iXML's\n"
    "                   timestamp moves with it), codingHistory (a line appended);\n"
    "                   ixml.scene, take, tape, note, circled, track.N.name\n"
    "  list FILE...     every top-level chunk: id, size, offset and #N, its number\n"
    "                   among the chunks of its type (-r, -j N: as for info, of several\n"
    "                   files and folders)\n"
    "\nmeta get -o is written as decode's output is; interrupted, it leaves the output as\n"
    "it was. meta set writes into FILE: on SIGINT, SIGTERM or SIGHUP it completes the\n"
    "write, then exits with 128 + the signal's number.\n";

// A file without a timecode is an answer here and exits 0, whereas meta get exits 1 when the chunk
// is missing; scripts that use both need to know the difference. The signal paragraph is its own
// because the write is finished, not cut short.
const char kTimecodeHelp[] =
    "The timecode that the media library keeps in FILE (its tmsc chunk).\n\n"
    "  get FILE         the five texts, or \"FILE: no timecode\" (exit 0)\n"
    "  set FILE [--text1 T] ... [--text5 T]   texts not given keep their value\n"
    "\ntimecode set writes into FILE: on SIGINT, SIGTERM or SIGHUP it completes the write,\n"
    "then exits with 128 + the signal's number.\n";

// Levels are relative to full scale: a peak of 0.5 is about -6 dBFS. "Or beyond" matters for float
// files, whose samples can exceed 1.0. The frame given is the first at the peak, so a later sample
// of equal level does not move it.
const char kPeaksHelp[] =
    "Peak and RMS level of every channel in dBFS, the frame where the peak is first\n"
    "reached, the samples at full scale or beyond (clipped) and the DC offset (the mean),\n"
    "from the importer's own decode, in one pass. Channels are numbered from 1 and named\n"
    "by their iXML track name, else their speaker.\n\n"
    "  --json           as one JSON object a line\n" RANGE_HELP CACHE_HELP QUIET_HELP STRICT_HELP
        MANY_HELP;

// On the linear scale -20 dBFS is a tenth of full scale, about 6 pixels from the centre of the
// default 120-pixel lane, which is why that label is dropped on short lanes. On the db scale it
// lies two thirds of the way out, since -60 dBFS is the centre. An interrupted drawing keeps
// nothing, so the text ends with its own signal paragraph in place of SIGNAL_HELP.
const char kWaveformHelp[] =
    "Draws FILE's min/max envelope, one lane per channel labelled with its number (from\n"
    "1) and track name or speaker, with gridlines at -6, -12 and -20 dBFS (a level whose\n"
    "label has no room on a short lane is left out: -20 below 160 pixels), their labels\n"
    "on a backing over the wave, the columns that hold a clipped sample marked in red,\n"
    "and a time axis: from the range's start, or in timecode of the take's time of day\n"
    "where it has a bext time reference and an iXML timecode rate. Into an SVG image,\n"
    "from the importer's own decode, in one pass.\n\n"
    "  -o OUT.svg       the output (needed)\n"
    "  --width N        columns, 16 to 8192 (default 1200)\n"
    "  --height N       pixels per channel lane, 16 to 1024 (default 120)\n"
    "  --scale S        linear (default) or db: the level in decibels, -60 dBFS at the\n"
    "                   centre line (gridlines at -6, -12, -20 and -40 dBFS)\n" RANGE_HELP
        CACHE_HELP QUIET_HELP "\n" OUTPUT_HELP
    "The image is written once the pass is done: on SIGINT, SIGTERM or SIGHUP the\n"
    "command stops, leaves the output as it was and exits with 128 + the signal's number.\n";

// Kept apart from the check text it is placed in; report's help points to check --help for it. The
// tolerances read as ranges: ebu-r128 takes -23.5 to -22.5 LUFS, ebu-r128-live -24 to -22,
// atsc-a85 -26 to -22 LKFS. A rule name outside this list is a usage error, so a new rule has to
// be added here as well as where rules are read.
#define DELIVERY_HELP                                                                              \
    "SPEC is a preset: ebu-r128 (-23 LUFS +-0.5 LU, true peak at most -1 dBTP),\n"                 \
    "ebu-r128-live (the same, +-1 LU), atsc-a85 (-24 LKFS +-2 LU, at most -2 dBTP); or\n"          \
    "a JSON file of rules (see the README): sampleRates, sampleTypes, bitDepths,\n"                \
    "channels, layout, container, duration, loudness, truePeakMax, samplePeakMax,\n"               \
    "loudnessRangeMax, clippedSamplesMax, dcOffsetMax, bext, bextLoudness, ixml,\n"                \
    "timecodeOnFrame, fileName, noWarnings (and preset, name). A file that is not\n"               \
    "JSON, or names a rule not in this list, is a usage error naming its line.\n"

// Status 7 separates a file that was read and breaks a rule from one that could not be read, so a
// script can tell a bad delivery from a bad file. The JSON line's shape is a contract too: each
// failure carries the rule, the expected value and the found one.
const char kCheckHelp[] =
    "Judges every FILE against the rules of a delivery, from the importer's own decode\n"
    "in one pass for all measures: pass, or FAIL with each broken rule, what it\n"
    "expected and what was found.\n\n"
    "  --spec SPEC      the rules (needed)\n"
    "  --json           one object a line: {\"file\", \"exitCode\", \"pass\",\n"
    "                   \"failures\": [{\"rule\", \"expected\", \"found\"}], "
    "\"measures\"}\n" STRICT_HELP CACHE_HELP MANY_HELP "\n" DELIVERY_HELP
    "\nExit 0 when every file passes, 7 when a file was read and breaks a rule; a file\n"
    "that cannot be read gives its own status (3, 4, 5), which outranks 7.\n";

// A broken rule counts differently here than in check: a file that was read but fails --spec gives
// 7 there and does not raise the report's status, because the page was still made. Refusing an
// output that is a WAVE file guards against a recording named after -o by mistake.
const char kReportHelp[] =
    "One HTML page of the FILEs, grouped by folder: a row per file with its format,\n"
    "duration, loudness, true peak, loudness range, sample peak, clipped samples, bext\n"
    "and iXML facts and (with --spec) pass or fail with the reasons, a waveform\n"
    "thumbnail with clipped columns marked and the short-term loudness over time with\n"
    "the target's line. The page is self-contained (inline SVG, no script, nothing\n"
    "fetched) and every text taken from a file is escaped.\n\n"
    "  -o REPORT.html   the output (needed)\n"
    "  --spec SPEC      judge each file (see check --help)\n" CACHE_HELP MANY_HELP
    "\nEach row is written as its file is measured, so the page of a large folder takes\n"
    "no more memory than one of a few files. An output that is a WAVE file is refused.\n"
    "The exit status is the highest of the files' (a file that fails a rule is no\n"
    "failure of the report).\n\n" OUTPUT_HELP;
// Silence has no level in decibels, and a window needs its full length, so such measures are none
// and not a very low number: a 2 s take can have a momentary loudness but no short-term one.
// --write-bext excludes --start and --frames because the stored values describe the whole file,
// and a range's loudness would misstate it.
const char kLoudnessHelp[] =
    "A programme's loudness from the importer's own decode, in one pass: integrated\n"
    "loudness (ITU-R BS.1770-4, gated) in LUFS, loudness range (EBU Tech 3342) in LU,\n"
    "the largest momentary (400 ms) and short-term (3 s) loudness, the true peak (4x\n"
    "oversampled below 96 kHz, 2x below 192 kHz) in dBTP and the sample peak in dBFS,\n"
    "overall and per channel. Channels are weighted by the speaker mask (surround 1.41,\n"
    "the LFE left out), without one by their count (L R C LFE Ls Rs). A file offered\n"
    "one channel at a time is one programme. A measure without a value (silence, a take\n"
    "shorter than 400 ms, or than 3 s for the short-term and the range) is none (JSON\n"
    "null); NaN and infinite samples of a float file are measured as silence and said.\n\n"
    "  --json           as one JSON object a line, with bext's key names\n"
    "  --write-bext     writes the five loudness values into FILE's bext chunk as\n"
    "                   version 2 (in version 1's reserved bytes: the chunk keeps its\n"
    "                   size; a file without one gets one), through the importer; the\n"
    "                   audio is untouched; a file that cannot be written is left as it\n"
    "                   was, with the reason (exit 6); not with --start or --frames\n" STRICT_HELP
        RANGE_HELP CACHE_HELP QUIET_HELP MANY_HELP;

} // namespace

// The table is built on the first call and lives until the program ends; the language makes that
// first call safe from several threads and independent of the order in which globals are
// initialized. An entry is the name, the synopsis, the help and the handler. Synopses are written
// by hand: a new decode option, for example, has to go into its synopsis, its help and the list
// ParseDecodeOptions passes to ParseArguments.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"describe", "describe [--json]", kDescribeHelp, DescribeCommand},
        {"info", "info FILE... [-r] [-j N] [--channel N] [--verbose] [--json | --brief] [--strict]",
         kInfoHelp, InfoCommand},
        {"decode",
         "decode FILE -o OUT [--raw | --split [--pcm]] [--no-clobber] [--start POS] [--frames LEN] "
         "[--fps RATE] [--request N] [--sequential] [--past-stated-end] [--cache MiB] [--quiet] "
         "[--strict]",
         kDecodeHelp, DecodeCommand},
        {"trim",
         "trim FILE -o OUT [--no-clobber] [--start POS] [--frames LEN] [--fps RATE] "
         "[--past-stated-end] [--quiet]",
         kTrimHelp, TrimCommand},
        {"meta",
         "meta get FILE TYPE [--index N] [-o DATAFILE [--no-clobber]] | set FILE TYPE DATAFILE | "
         "set FILE FIELD "
         "TEXT [--fps RATE] | list FILE... "
         "[-r] [-j N]",
         kMetaHelp, MetaCommand},
        {"timecode", "timecode get FILE | set FILE [--text1 T] ... [--text5 T]", kTimecodeHelp,
         TimecodeCommand},
        {"peaks",
         "peaks FILE... [-r] [-j N] [--json] [--start POS] [--frames LEN] [--fps RATE] "
         "[--cache MiB] [--quiet] [--strict]",
         kPeaksHelp, PeaksCommand},
        {"waveform",
         "waveform FILE -o OUT.svg [--no-clobber] [--width N] [--height N] [--scale linear|db] "
         "[--start POS] [--frames LEN] "
         "[--fps RATE] [--cache MiB] [--quiet]",
         kWaveformHelp, WaveformCommand},
        {"check", "check FILE|FOLDER... --spec SPEC [-r] [-j N] [--json] [--strict] [--cache MiB]",
         kCheckHelp, CheckCommand},
        {"report",
         "report FILE|FOLDER... -o REPORT.html [--no-clobber] [--spec SPEC] [-r] [-j N] "
         "[--cache MiB]",
         kReportHelp, ReportCommand},
        {"loudness",
         "loudness FILE... [-r] [-j N] [--json] [--write-bext] [--strict] [--start POS] "
         "[--frames LEN] [--fps RATE] [--cache MiB] [--quiet]",
         kLoudnessHelp, LoudnessCommand},
    };
    // Returned by reference, so every caller sees the same entries; CommandNamed hands out
    // references into this vector, which would dangle if a copy were returned.
    return commands;
}

// Finds the entry whose name matches exactly, case included; were a name listed twice, the first
// would win. The reference stays valid for the whole run. Handlers use it to fetch their own
// entry, as DecodeCommand does for its usage errors and message prefix. The name must be one from
// the table: a word typed by a user belongs in a search of Commands() that can report a miss.
const Command& CommandNamed(const char* name) {
    // The loop variable has to be a reference: with a copy, the return below would refer to a
    // local that is gone once the function ends.
    for (const Command& c : Commands())
        if (strcmp(c.name, name) == 0)
            return c;
    // There is no entry to refer to and no null reference to return, so a misspelt name stops the
    // process at once. abort does not return, which is why no return statement follows.
    abort(); // every caller names one of ours
}

} // namespace cli
