// `sondrel report` and the pictures it shares with `waveform`: the page rendered by a real
// browser (headless Chromium: its DOM holds a row and a picture per file and nothing that
// runs; its screenshot holds the waves), bounded memory over a folder of 20,000 files, and the
// waveform's marks, scales and labels read back from the SVG.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "measure/report_page.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

using namespace testing_support;

namespace {

std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

std::string Script(const std::string& name, const std::string& code) {
    const std::string path = TempDir() + "/" + name;
    WriteFile(path, Bytes(code.begin(), code.end()));
    return "python3 '" + path + "'";
}

// Headless Chromium as the suite runs it: a fresh profile, nothing fetched in the background,
// the sandbox left only where it cannot run (as root).
std::string Chromium(const std::string& dir) {
    return std::string("chromium --headless --disable-gpu --disable-quic --no-first-run "
                       "--disable-background-networking --disable-component-update "
                       "--disable-sync --user-data-dir='") +
           dir + "/profile'" + (geteuid() == 0 ? " --no-sandbox" : "");
}

// Counts in the DOM Chromium built: rows, wave pictures, loudness pictures, folder headings,
// and anything that could run or fetch; then the texts of the cells.
const char kDomScript[] = R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__()
        self.n = {}
        self.text = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        key = tag + '.' + (a.get('class') or '')
        self.n[key] = self.n.get(key, 0) + 1
        self.n[tag] = self.n.get(tag, 0) + 1
        for k in a:
            if k.startswith('on'):
                self.n['handler'] = self.n.get('handler', 0) + 1
    def handle_data(self, d):
        self.text.append(d)
p = P()
p.feed(sys.stdin.read())
for k in ['tr.file pass', 'tr.file fail', 'tr.file unread', 'svg.wave', 'svg.loudness', 'h2',
          'script', 'img', 'iframe', 'handler']:
    print(k, p.n.get(k, 0))
print('TEXT', '|'.join(' '.join(t.split()) for t in p.text if t.strip()))
)";

// The screenshot's pixels, by zlib alone: the wave's colour, and the clip marks' solid red.
const char kPngScript[] = R"(import sys, zlib, struct
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(b):
    n, kind = struct.unpack('>I4s', b[at:at + 8])
    data = b[at + 8:at + 8 + n]
    if kind == b'IHDR':
        w, h, depth, colour = struct.unpack('>IIBB', data[:10])
    elif kind == b'IDAT':
        idat += data
    at += 12 + n
assert depth == 8 and colour in (2, 6), (depth, colour)
bpp = 3 if colour == 2 else 4
raw, stride = zlib.decompress(idat), w * bpp
rows, prev, i = [], bytearray(stride), 0
for y in range(h):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        c = prev[x - bpp] if x >= bpp else 0
        u = prev[x]
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + u) & 255
        elif f == 3: line[x] = (line[x] + (a + u) // 2) & 255
        elif f == 4:
            pa, pb, pc = abs(u - c), abs(a - c), abs(a + u - 2 * c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else u if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
def near(p, q, d):
    return all(abs(p[k] - q[k]) <= d for k in range(3))
wave = clip = 0
for line in rows:
    for x in range(0, stride, bpp):
        p = line[x:x + 3]
        wave += near(p, (102, 204, 255), 6)
        clip += near(p, (255, 51, 51), 10)
print(w, h, wave, clip)
)";

Bytes Ixml(const std::string& scene, const std::string& track) {
    const std::string x = "<?xml version=\"1.0\"?><BWFXML><SCENE>" + scene +
                          "</SCENE><TAKE>7</TAKE><TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK>"
                          "<CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
                          "<NAME>" +
                          track + "</NAME></TRACK></TRACK_LIST></BWFXML>";
    return Bytes(x.begin(), x.end());
}

TEST(ReportPage, RendersInChromiumWithARowAndAPicturePerFileAndNothingThatRuns) {
    if (!RequireTool("chromium") || !RequireTool("sox") || !RequireTool("python3"))
        return;
    const std::string dir = TempDir() + "/report";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/takes/day1' '" +
                                   dir + "/takes/day2'"),
              0);
    const std::string day1 = dir + "/takes/day1", day2 = dir + "/takes/day2";
    ASSERT_EQ(testing_support::Run("sox -D -n -r 48000 -c 2 -b 24 '" + day1 +
                                   "/good.wav' synth 4 sine 1000 gain -23"),
              0);
    // Clipped: a sine driven 6 dB past full scale.
    ASSERT_EQ(testing_support::Run("sox -D -n -r 48000 -c 1 -b 16 '" + day2 +
                                   "/clipped.wav' synth 4 sine 200 gain 6 2>/dev/null"),
              0);
    // Hostile texts from a file: its name, its iXML scene and track name.
    Bytes samples(48000 * 2);
    for (size_t i = 0; i < samples.size(); i += 2)
        samples[i + 1] = uint8_t((i / 2) % 100 < 50 ? 0x20 : 0xE0);
    WriteFile(day2 + "/<img src=x onerror=alert(1)>.wav",
              WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 48000, 16)),
                        RiffChunk::Data("iXML", Ixml("&lt;/td&gt;&lt;script&gt;alert(2)&lt;/"
                                                     "script&gt;",
                                                     "&lt;b onclick=x&gt;Boom")),
                        RiffChunk::Data("data", samples)}));
    // A WAVE file the importer cannot read: a row that says so, and the page goes on.
    WriteFile(day2 + "/broken.wav",
              WaveFile({RiffChunk::Data("fmt ", FormatData(0x31, 1, 8000, 0, 0)),
                        RiffChunk::Data("data", Bytes(64, 1))}));
    const std::string page = dir + "/page.html";
    std::string said;
    EXPECT_EQ(RunWithOutput(Cli() + " report -r '" + dir + "/takes' -o '" + page +
                                "' --spec ebu-r128 2>&1",
                            &said),
              4)
        << said << " (the broken file's status; the page is written)";

    // An input named as the output by mistake is refused, and left as it was.
    const Bytes good = ReadFile(day1 + "/good.wav");
    EXPECT_EQ(
        RunWithOutput(Cli() + " report '" + day1 + "' -o '" + day1 + "/good.wav' 2>&1", &said), 6);
    EXPECT_NE(said.find("good.wav: cannot write: it is a WAVE file"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(day1 + "/good.wav"), good);

    std::string dom;
    ASSERT_EQ(RunWithOutput(Chromium(dir) + " --dump-dom 'file://" + page + "' 2>/dev/null | " +
                                Script("dom.py", kDomScript),
                            &dom),
              0);
    std::map<std::string, std::string> counts;
    std::string text;
    std::istringstream lines(dom);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TEXT ", 0) == 0)
            text = line.substr(5);
        else if (line.find(' ') != std::string::npos)
            counts[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    }
    EXPECT_EQ(counts["tr.file pass"], "1") << dom;
    EXPECT_EQ(counts["tr.file fail"], "2") << dom;
    EXPECT_EQ(counts["tr.file unread"], "1") << dom;
    EXPECT_EQ(counts["svg.wave"], "3") << "a waveform per file read";
    EXPECT_EQ(counts["svg.loudness"], "3") << "a loudness picture per file read";
    EXPECT_EQ(counts["h2"], "2") << "a heading per folder";
    for (const char* none : {"script", "img", "iframe", "handler"})
        EXPECT_EQ(counts[none], "0") << none << " in the DOM: " << dom;
    for (const char* has :
         {"<img src=x onerror=alert(1)>.wav", "scene </td><script>alert(2)</script>, take 7",
          "1 <b onclick=x>Boom", "truePeak: expected at most -1.0 dBTP", "cannot read (exit 4)",
          "4 files, 1 pass, 2 fail, 1 cannot be read"})
        EXPECT_NE(text.find(has), std::string::npos) << has << " in\n" << text;

    const std::string shot = dir + "/page.png";
    ASSERT_EQ(testing_support::Run(Chromium(dir) + " --window-size=1600,1000 --screenshot='" +
                                   shot + "' 'file://" + page + "' >/dev/null 2>&1"),
              0);
    std::string pixels;
    ASSERT_EQ(RunWithOutput(Script("png.py", kPngScript) + " '" + shot + "'", &pixels), 0);
    unsigned w = 0, h = 0, wave = 0, clip = 0;
    std::istringstream(pixels) >> w >> h >> wave >> clip;
    EXPECT_EQ(w, 1600u);
    EXPECT_GT(wave, 400u) << "the waves are drawn: " << pixels;
    EXPECT_GT(clip, 400u) << "the clipped columns are marked over the wave: " << pixels;
}

// Rows go out in the order of the files whatever order they are measured in, grouped by
// folder; an entry refused before any command runs on it (no call comes for it) still has its
// row in its turn, and holds up no row after it.
TEST(ReportPage, RowsGoOutInTheOrderOfTheFilesAndARefusedEntryHoldsNothingUp) {
    struct ListWithRefusals {
        std::vector<std::string> files;
        std::map<size_t, std::pair<int, std::string>> refused;
    };
    cli::FileList list;
    list.files = {"a/1.wav", "a/2.wav", "b", "b/3.wav", "a/1.wav"};
    const ListWithRefusals refusals{list.files, {{2, {3, "cannot list: Permission denied"}}}};
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    {
        cli::Page page(f, list);
        cli::RefuseEntries(page, refusals, 0);
        // Measured last to first, each on a thread of its own; the file given twice takes
        // its two places in turn.
        std::vector<std::thread> threads;
        for (const char* path : {"a/1.wav", "b/3.wav", "a/2.wav", "a/1.wav"}) {
            const size_t at = page.Claim(path);
            threads.emplace_back([&page, at, path] {
                page.Write(at, cli::ReportFolder(path),
                           "<tr>" + std::to_string(at) + " " + path + "</tr>\n", "pass");
            });
        }
        for (std::thread& t : threads)
            t.join();
        page.Finish();
    }
    rewind(f);
    std::string text;
    for (int c; (c = fgetc(f)) != EOF;)
        text += char(c);
    fclose(f);
    const std::vector<std::string> inOrder = {"<h2>a</h2>",
                                              "<tr>0 a/1.wav</tr>",
                                              "<tr>1 a/2.wav</tr>",
                                              "<h2>.</h2>",
                                              "b: cannot list: Permission denied",
                                              "cannot read (exit 3)",
                                              "<h2>b</h2>",
                                              "<tr>3 b/3.wav</tr>",
                                              "<h2>a</h2>",
                                              "<tr>4 a/1.wav</tr>",
                                              "5 files, 4 pass, 1 cannot be read"};
    size_t at = 0;
    for (const std::string& next : inOrder) {
        const size_t found = text.find(next, at);
        ASSERT_NE(found, std::string::npos) << next << " after " << at << " in\n" << text;
        at = found + next.size();
    }
}

// Rows are written as they are measured: 20,000 files take the memory of 2,000, and the page
// is whole.
TEST(ReportPage, TwentyThousandFilesTakeNoMoreMemoryThanTwoThousand) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine: the memory of "
                    "a run is measured on the normal build";
#endif
    if (!RequireTool("sox") || !RequireTool("python3"))
        return;
    const std::string dir = TempDir() + "/report-many";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "/small' '" + dir +
                                   "/large' && sox -n -r 8000 -c 1 -b 16 '" + dir +
                                   "/one.wav' synth 0.05 sine 440"),
              0);
    // Hard links: 22,000 names of one small file, made in no time and no room.
    for (int i = 1; i <= 20000; ++i) {
        const std::string one = dir + "/one.wav", n = "/f" + std::to_string(i) + ".wav";
        ASSERT_EQ(link(one.c_str(), (dir + "/large" + n).c_str()), 0) << n;
        if (i <= 2000) {
            ASSERT_EQ(link(one.c_str(), (dir + "/small" + n).c_str()), 0) << n;
        }
    }
    const std::string measure =
        Script("maxrss.py",
               "import resource, subprocess, sys\n"
               "r = subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL)\n"
               "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n");
    auto run = [&](const char* folder, long* kib) {
        std::string out;
        EXPECT_EQ(RunWithOutput(measure + " " + SONDREL_CLI_PATH + " report -j 4 '" + dir + "/" +
                                    folder + "' -o '" + dir + "/" + folder + ".html'",
                                &out),
                  0);
        int status = -1;
        std::istringstream(out) >> status >> *kib;
        EXPECT_EQ(status, 0) << folder;
    };
    long small = 0, large = 0;
    run("small", &small);
    run("large", &large);
    // The list of 20,000 names itself is about 2 MiB; the rows must add nothing.
    EXPECT_LT(large, small + 6 * 1024)
        << small << " KiB for 2,000 files, " << large << " KiB for 20,000";
    std::string tail;
    ASSERT_EQ(RunWithOutput("grep -c '<tr class=\"file measured\">' '" + dir +
                                "/large.html'; tail -c 80 '" + dir + "/large.html'",
                            &tail),
              0);
    EXPECT_EQ(tail.substr(0, 6), "20000\n");
    EXPECT_NE(tail.find("</table>\n<p class=\"summary\">20000 files, 20000 measured</p>\n"
                        "</body>\n</html>\n"),
              std::string::npos)
        << tail;
}

// The waveform read back from its SVG: the clip marks, the grid labels each lane has room
// for, the decibel scale, labels on their backing over the wave, and lanes numbered from 1.
const char kSvgScript[] = R"(import sys, xml.etree.ElementTree as E
n = '{http://www.w3.org/2000/svg}'
els = list(E.parse(sys.argv[1]).getroot())
first_path = next(i for i, e in enumerate(els) if e.tag == n + 'path')
for i, e in enumerate(els):
    tag = e.tag[len(n):]
    if tag == 'rect' and e.get('class') == 'clip':
        print('clip', e.get('x'), e.get('width'))
    elif tag == 'text':
        backed = els[i - 1].tag == n + 'rect' and els[i - 1].get('fill-opacity') == '0.75'
        print('text', e.text, 'backed' if backed else 'bare', 'over' if i > first_path else 'under')
    elif tag == 'path':
        d = e.get('d').split()
        print('path', d[0], d[1], d[2], d[3])
)";

Bytes FloatWave(uint16_t channels, const std::vector<float>& samples, const Bytes& ixml = {},
                uint64_t timeReference = 0) {
    Bytes data;
    for (float v : samples) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        AppendLE32(data, bits);
    }
    std::vector<RiffChunk> chunks = {RiffChunk::Data("fmt ", FormatData(3, channels, 8000, 32))};
    if (timeReference != 0) {
        Bytes bext(602, 0); // version 0: the time reference at 338
        for (int i = 0; i < 8; ++i)
            bext[338 + i] = uint8_t(timeReference >> (8 * i));
        chunks.push_back(RiffChunk::Data("bext", bext));
    }
    if (!ixml.empty())
        chunks.push_back(RiffChunk::Data("iXML", ixml));
    chunks.push_back(RiffChunk::Data("data", data));
    return WaveFile(chunks);
}

TEST(WaveformPicture, MarksScalesAndLabelsAsAUserReadsThem) {
    if (!RequireTool("python3"))
        return;
    const std::string dir = TempDir() + "/pictures";
    ASSERT_EQ(testing_support::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"), 0);
    // 64 frames over 16 columns: 4 a column. Full scale in column 3, past it in 7 and 8.
    std::vector<float> clipped(64, 0.25f);
    clipped[13] = 1.0f;
    clipped[30] = -1.5f;
    clipped[33] = 1.2f;
    WriteFile(dir + "/clipped.wav", FloatWave(1, clipped));
    WriteFile(dir + "/quiet.wav", FloatWave(1, std::vector<float>(64, 0.1f))); // -20 dBFS
    const std::string x =
        "<BWFXML><TRACK_LIST><TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME>"
        "</TRACK><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav</NAME></TRACK>"
        "</TRACK_LIST></BWFXML>";
    WriteFile(dir + "/named.wav",
              FloatWave(2, std::vector<float>(128, 0.5f), Bytes(x.begin(), x.end())));
    // Two seconds from 01:00:00:00 and a third of a frame, at 25 frames a second.
    const std::string rated = "<BWFXML><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>"
                              "NDF</TIMECODE_FLAG></SPEED></BWFXML>";
    WriteFile(dir + "/timed.wav", FloatWave(1, std::vector<float>(16000, 0.5f),
                                            Bytes(rated.begin(), rated.end()), 3600 * 8000 + 107));
    struct Row {
        const char* name;
        std::string arguments;
        std::vector<std::string> has, hasNot;
    };
    const std::vector<Row> rows = {
        {"clipped columns marked, in runs",
         "clipped.wav --width 16 --height 40",
         {"clip 3 1\n", "clip 7 2\n"},
         {"clip 4 ", "clip 9 "}},
        {"a linear lane of 120 pixels: -20 dBFS has no room",
         "quiet.wav --width 16",
         {"text -6 dBFS backed over\n", "text -12 dBFS backed over\n", "text 1 backed over\n",
          "path M0 60.0 L0 54.0\n"},
         {"-20 dBFS"}},
        {"a tall lane keeps -20 dBFS",
         "quiet.wav --width 16 --height 200",
         {"text -20 dBFS backed over\n"},
         {}},
        {"the decibel scale: -20 dBFS two thirds of the way up",
         "quiet.wav --width 16 --scale db",
         {"path M0 60.0 L0 20.0\n", "text -12 dBFS backed", "text -40 dBFS backed"},
         {"-6 dBFS", "-20 dBFS"}},
        {"a timecode axis ticks at round timecodes of the time of day",
         "timed.wav --width 800",
         {"text 01:00:00:05 bare", "text 01:00:00:10 bare", "text 01:00:02:00 bare"},
         {"text 01:00:00:00", "0:00.000"}},
        {"lanes numbered from 1 with their track names",
         "named.wav --width 16 --height 40",
         {"text 1 Boom backed over\n", "text 2 Lav backed over\n"},
         {"text 0 "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string svg = dir + "/out.svg";
        std::string out;
        ASSERT_EQ(testing_support::Run("cd '" + dir + "' && rm -f out.svg && " + Cli() +
                                       " waveform " + row.arguments + " -o out.svg"),
                  0);
        ASSERT_EQ(RunWithOutput(Script("svg.py", kSvgScript) + " '" + svg + "'", &out), 0)
            << "not well-formed";
        for (const std::string& has : row.has)
            EXPECT_NE(out.find(has), std::string::npos) << has << " in\n" << out;
        for (const std::string& hasNot : row.hasNot)
            EXPECT_EQ(out.find(hasNot), std::string::npos) << hasNot << " in\n" << out;
    }
    std::string err;
    EXPECT_EQ(RunWithOutput(Cli() + " waveform '" + dir + "/quiet.wav' --scale log -o '" + dir +
                                "/x.svg' 2>&1",
                            &err),
              2);
    EXPECT_NE(err.find("--scale takes linear or db"), std::string::npos) << err;
}

} // namespace
