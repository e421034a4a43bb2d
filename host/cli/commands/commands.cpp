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
#define QUIET_HELP                                                                                 \
    "  --quiet          no progress bar (it is shown only while stderr is a terminal)\n"
#define OUTPUT_HELP                                                                                \
    "The output is written to a temporary file beside it, .NAME.sondrel-PID-N.part,\n"             \
    "and renamed over it at the end, so an existing file is replaced whole or not at\n"            \
    "all, keeping its permissions; a device or a FIFO is written in place, never\n"                \
    "replaced. An output that is the input is refused. A temporary file left by a\n"               \
    "process that was killed is removed by the next command that writes in its folder,\n"          \
    "once that process is gone and the file is 10 minutes old.\n"
#define SIGNAL_HELP                                                                                \
    "On SIGINT, SIGTERM or SIGHUP the command stops at a frame boundary and KEEPS what\n"          \
    "it wrote: a valid file whose header gives the frames it holds (on standard output\n"          \
    "or a FIFO the header already sent cannot be mended); it exits with 128 + the\n"               \
    "signal's number (130, 143, 129).\n"
#define MANY_HELP                                                                                  \
    "  -r               descend into the folders among FILE...\n"                                  \
    "  -j N             files at once, 1 to 256 (default: the machine's cores)\n"                  \
    "\nSeveral files and folders may be given: a folder stands for the WAVE files in\n"            \
    "it (by their first bytes; hidden files and other files are skipped and counted).\n"           \
    "Output comes in the order given; a last line on stderr counts the files and the\n"            \
    "failures by exit status, and the exit status is the highest of the files'.\n"
#define CACHE_HELP "  --cache MiB      the host's block cache budget (default 16 MiB)\n"

const char kDescribeHelp[] = "The format the importer registers: its code, names, extensions "
                             "and flags.\n\n  --json           as one JSON object\n";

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
    "                   (absent values are null); see the README for the schema\n" MANY_HELP;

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
    "                   iXML (its track list that channel's; the time reference moved\n"
    "                   on by --start)\n"
    "  --past-stated-end  a take whose header was last updated before the recording\n"
    "                   stopped (info: \"stale header\"): the whole frames after the\n"
    "                   data chunk's stated end are read too, from a copy of the take\n"
    "                   staged in the temporary folder (TMPDIR)\n" CACHE_HELP QUIET_HELP
    "\nA truncated file decodes with a warning, to the last whole frame it holds.\n"
    "If the importer fails part-way, the output is left as it was.\n" OUTPUT_HELP SIGNAL_HELP;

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

const char kMetaHelp[] =
    "The metadata kept in FILE as RIFF chunks, through the importer.\n\n"
    "  get FILE TYPE    writes the data of the last TYPE chunk (four characters, such\n"
    "                   as bext or LIST) to standard output, or to -o DATAFILE; a\n"
    "                   large chunk is copied in pieces (--quiet: no progress bar);\n"
    "                   exit 1 when there is none; --index N: copy N of them (from 0)\n"
    "  set FILE TYPE DATAFILE   writes DATAFILE's bytes as the TYPE chunk\n"
    "  list FILE...     every top-level chunk: id, size, offset and #N, its number\n"
    "                   among the chunks of its type (-r, -j N: as for info, of several\n"
    "                   files and folders)\n"
    "\nmeta get -o is written as decode's output is; interrupted, it leaves the output as\n"
    "it was. meta set writes into FILE: on SIGINT, SIGTERM or SIGHUP it completes the\n"
    "write, then exits with 128 + the signal's number.\n";

const char kTimecodeHelp[] =
    "The timecode that the media library keeps in FILE (its tmsc chunk).\n\n"
    "  get FILE         the five texts, or \"FILE: no timecode\" (exit 0)\n"
    "  set FILE [--text1 T] ... [--text5 T]   texts not given keep their value\n"
    "\ntimecode set writes into FILE: on SIGINT, SIGTERM or SIGHUP it completes the write,\n"
    "then exits with 128 + the signal's number.\n";

const char kPeaksHelp[] =
    "Peak and RMS level of every channel in dBFS, the frame where the peak is first\n"
    "reached, the samples at full scale or beyond (clipped) and the DC offset (the mean),\n"
    "from the importer's own decode, in one pass.\n\n"
    "  --json           as one JSON object a line\n" RANGE_HELP CACHE_HELP QUIET_HELP MANY_HELP;

const char kWaveformHelp[] =
    "Draws FILE's min/max envelope, one lane per channel labelled with its number and\n"
    "track name or speaker, with gridlines at -6, -12 and -20 dBFS and a time axis from\n"
    "the range's start, into an SVG image, from the importer's own decode, in one pass.\n\n"
    "  -o OUT.svg       the output (needed)\n"
    "  --width N        columns, 16 to 8192 (default 1200)\n"
    "  --height N       pixels per channel lane, 16 to 1024 (default 120)\n" RANGE_HELP CACHE_HELP
        QUIET_HELP "\n" OUTPUT_HELP
    "The image is written once the pass is done: on SIGINT, SIGTERM or SIGHUP the\n"
    "command stops, leaves the output as it was and exits with 128 + the signal's number.\n";

} // namespace

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"describe", "describe [--json]", kDescribeHelp, DescribeCommand},
        {"info", "info FILE... [-r] [-j N] [--channel N] [--verbose] [--json]", kInfoHelp,
         InfoCommand},
        {"decode",
         "decode FILE -o OUT [--raw | --split] [--start POS] [--frames LEN] [--fps RATE] "
         "[--request N] [--sequential] [--past-stated-end] [--cache MiB] [--quiet]",
         kDecodeHelp, DecodeCommand},
        {"trim",
         "trim FILE -o OUT [--start POS] [--frames LEN] [--fps RATE] [--past-stated-end] "
         "[--quiet]",
         kTrimHelp, TrimCommand},
        {"meta",
         "meta get FILE TYPE [--index N] [-o DATAFILE] | set FILE TYPE DATAFILE | list FILE... "
         "[-r] [-j N]",
         kMetaHelp, MetaCommand},
        {"timecode", "timecode get FILE | set FILE [--text1 T] ... [--text5 T]", kTimecodeHelp,
         TimecodeCommand},
        {"peaks",
         "peaks FILE... [-r] [-j N] [--json] [--start POS] [--frames LEN] [--fps RATE] "
         "[--cache MiB] [--quiet]",
         kPeaksHelp, PeaksCommand},
        {"waveform",
         "waveform FILE -o OUT.svg [--width N] [--height N] [--start POS] [--frames LEN] "
         "[--fps RATE] [--cache MiB] [--quiet]",
         kWaveformHelp, WaveformCommand},
    };
    return commands;
}

const Command& CommandNamed(const char* name) {
    for (const Command& c : Commands())
        if (strcmp(c.name, name) == 0)
            return c;
    abort(); // every caller names one of ours
}

} // namespace cli
