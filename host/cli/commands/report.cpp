// sondrel report: one self-contained HTML page of many files, a row per file with the facts a
// delivery is checked for, its verdict and two small pictures. Rows are written in the order
// of the files as each is measured, so the page of 20,000 files costs no more memory than one
// of a few: nothing is kept of a file once its row is out but the counts of the summary.
#include "commands.h"
#include "measure/delivery.h"
#include "measure/delivery_pass.h"

#include <errno.h>
#include <string.h>

#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>

namespace cli {
namespace {

constexpr uint32_t kThumbnailWidth = 200, kThumbnailHeight = 40;
constexpr uint32_t kLoudnessWidth = 200, kLoudnessHeight = 40;

const char kPageHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    // Nothing on the page runs or is fetched: texts from files cannot turn into either.
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<title>Delivery report</title>\n<style>\n"
    "body{font:13px sans-serif;margin:16px;color:#222}\n"
    "table{border-collapse:collapse;margin-bottom:24px}\n"
    "th,td{border:1px solid #ccc;padding:3px 6px;vertical-align:top;text-align:left}\n"
    "th{background:#eee}\n"
    "tr.pass td.verdict{color:#070;font-weight:bold}\n"
    "tr.fail td.verdict,tr.unread td.verdict{color:#b00;font-weight:bold}\n"
    "td.pictures svg{display:block;margin-bottom:2px}\n"
    "ul{margin:0;padding-left:16px}\n"
    "</style>\n</head>\n<body>\n<h1>Delivery report</h1>\n";

const char kTableHead[] =
    "<table>\n<thead><tr><th>File</th><th>Format</th><th>Duration</th><th>Loudness</th>"
    "<th>True peak</th><th>Range</th><th>Sample peak</th><th>Clipped</th><th>bext</th>"
    "<th>iXML</th><th>Result</th><th>Waveform and short-term loudness</th></tr></thead>\n"
    "<tbody>\n";

std::string Cell(const std::string& text) {
    return "<td>" + XmlText(text) + "</td>";
}

std::string Level(double v, const char* unit) {
    if (!std::isfinite(v))
        return "-";
    char text[48];
    snprintf(text, sizeof text, "%.1f %s", v, unit);
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "."
           : slash == 0               ? path.substr(0, 1)
                                      : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Verdict {
    const char* rowClass;
    std::string html;
};

Verdict Judge(const DeliverySpec* spec, const DeliveryMeasure& m) {
    if (spec == nullptr)
        return {"measured", "<td class=\"verdict\">-</td>"};
    const std::vector<RuleFailure> failures = JudgeDelivery(*spec, m.facts);
    if (failures.empty())
        return {"pass", "<td class=\"verdict\">pass</td>"};
    std::string html = "<td class=\"verdict\">FAIL<ul>";
    for (const RuleFailure& r : failures)
        html += "<li>" + XmlText(r.rule) + ": expected " + XmlText(r.expected) + ", found " +
                XmlText(r.found) + "</li>";
    return {"fail", html + "</ul></td>"};
}

std::string Row(const std::string& path, const DeliveryMeasure& m, const Verdict& v,
                double target) {
    const DeliveryFacts& f = m.facts;
    std::string bext = f.haveBext ? m.bextOriginator : "none";
    if (f.haveBext && !m.timeReferenceText.empty())
        bext += (bext.empty() ? "" : ", ") + std::string("TC ") + m.timeReferenceText;
    std::string ixml = f.haveIxml ? "scene " + m.scene + ", take " + m.take : "none";
    std::string tracks;
    for (size_t c = 0; c < m.channelNames.size(); ++c)
        tracks += (c ? ", " : "") + std::to_string(c + 1) +
                  (m.channelNames[c].empty() ? "" : " " + m.channelNames[c]);
    std::string html = std::string("<tr class=\"file ") + v.rowClass + "\">" + Cell(NameOf(path)) +
                       "<td>" + XmlText(m.formatText) + "<br>channels: " + XmlText(tracks) +
                       "</td>" + Cell(DurationText(f.duration)) +
                       Cell(Level(f.integrated, "LUFS")) + Cell(Level(f.truePeak, "dBTP")) +
                       Cell(Level(f.loudnessRange, "LU")) + Cell(Level(f.samplePeak, "dBFS")) +
                       Cell(std::to_string(f.clippedSamples)) + Cell(bext) + Cell(ixml) + v.html;
    html += "<td class=\"pictures\">";
    if (m.envelope)
        html += ThumbnailSvg(*m.envelope, kThumbnailHeight);
    html += LoudnessSvg(m.loudness.shortTermHistory, m.loudness.historyStep, f.duration, target,
                        kLoudnessWidth, kLoudnessHeight);
    return html + "</td></tr>\n";
}

std::string UnreadRow(const std::string& path, int status, const std::string& messages) {
    std::string why = messages;
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    return "<tr class=\"file unread\">" + Cell(NameOf(path)) + "<td colspan=\"9\">" + XmlText(why) +
           "</td><td class=\"verdict\">cannot read (exit " + std::to_string(status) +
           ")</td><td class=\"pictures\"></td></tr>\n";
}

// The page being written: rows go out in the order of the files, each when its file and
// every file before it are done, from whichever thread measured it.
class Page {
public:
    // The files' places sorted by path, so that a call for a path finds its place without a
    // map of the paths: a few bytes per file, whatever the list.
    Page(FILE* out, const FileList& list)
        : out_(out), files_(list.files), byPath_(list.files.size()), claimed_(list.files.size()) {
        for (size_t i = 0; i < byPath_.size(); ++i)
            byPath_[i] = uint32_t(i);
        std::stable_sort(byPath_.begin(), byPath_.end(),
                         [&](uint32_t a, uint32_t b) { return files_[a] < files_[b]; });
    }

    // The place of one call for `path` among the files (a file given twice has two, taken in
    // turn).
    size_t Claim(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::lower_bound(byPath_.begin(), byPath_.end(), path,
                                   [&](uint32_t a, const std::string& p) { return files_[a] < p; });
        while (it != byPath_.end() && files_[*it] == path && claimed_[*it])
            ++it;
        if (it == byPath_.end() || files_[*it] != path)
            return next_; // not one of ours: written in the next turn free
        claimed_[*it] = true;
        return *it;
    }

    // Writes the row of file `at` once every row before it is out (a row of "" still takes
    // its turn, so that a file that failed to make one never holds up the rest).
    void Write(size_t at, const std::string& folder, const std::string& row, const char* kind) {
        std::unique_lock<std::mutex> guard(lock_);
        turn_.wait(guard, [&] { return next_ == at; });
        if (!row.empty()) {
            if (!opened_ || folder != folder_) {
                if (opened_)
                    fputs("</tbody>\n</table>\n", out_);
                fputs(("<h2>" + XmlText(folder) + "</h2>\n").c_str(), out_);
                fputs(kTableHead, out_);
                opened_ = true;
                folder_ = folder;
            }
            fputs(row.c_str(), out_);
            ++counts_[kind];
        }
        ++next_;
        turn_.notify_all();
    }

    void Finish() {
        if (opened_)
            fputs("</tbody>\n</table>\n", out_);
        size_t total = 0;
        for (const auto& [kind, n] : counts_)
            total += n;
        std::string summary = std::to_string(total) + (total == 1 ? " file" : " files");
        const std::pair<const char*, const char*> kinds[] = {{"pass", "pass"},
                                                             {"fail", "fail"},
                                                             {"unread", "cannot be read"},
                                                             {"measured", "measured"}};
        for (const auto& [kind, words] : kinds)
            if (counts_.count(kind))
                summary += ", " + std::to_string(counts_[kind]) + " " + words;
        fputs(("<p class=\"summary\">" + summary + "</p>\n</body>\n</html>\n").c_str(), out_);
    }

private:
    FILE* out_;
    std::mutex lock_;
    std::condition_variable turn_;
    const std::vector<std::string>& files_;
    std::vector<uint32_t> byPath_;
    std::vector<bool> claimed_;
    size_t next_ = 0;
    bool opened_ = false;
    std::string folder_;
    std::map<std::string, size_t> counts_;
};

int ReportOne(hostsdk::Plugin& plugin, const DeliverySpec* spec, Page& page,
              const std::string& path) {
    const size_t at = page.Claim(path);
    std::string row;
    const char* kind = "unread";
    int status = kExitOk;
    // Whatever happens here, the row's turn is taken, so that the rows after it go out.
    struct TakeTurn {
        Page& page;
        size_t at;
        const std::string& path;
        std::string& row;
        const char*& kind;
        ~TakeTurn() { page.Write(at, FolderOf(path), row, kind); }
    } turn{page, at, path, row, kind};
    Capture said;
    {
        CaptureScope scope(&said);
        DeliveryMeasure m;
        status = MeasureForDelivery(plugin, "report", path, true, kThumbnailWidth, &m);
        if (status == kExitOk) {
            const Verdict v = Judge(spec, m);
            row = Row(path, m, v, spec != nullptr ? spec->loudnessTarget : NAN);
            kind = v.rowClass;
        }
    }
    ToStderr(said.err);
    if (status != kExitOk)
        row = UnreadRow(path, status, said.err);
    return status;
}

// An HTML page never replaces a WAVE file: an output that is one is an input named by
// mistake.
bool IsWave(const std::string& path) {
    FILE* f = OpenFileUtf8(path, "rb");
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

} // namespace

int ReportCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("report");
    Parsed p;
    int status = ParseArguments(
        command, args,
        {{"-o", true}, {"--spec", true}, {"--cache", true}, {"-r", false}, {"-j", true}}, 1,
        SIZE_MAX, &p);
    if (status >= 0)
        return status;
    if (!p.Has("-o") || p.Value("-o").empty())
        return UsageError(command, "-o REPORT.html is needed");
    DeliverySpec spec;
    if (p.Has("--spec") && !LoadDeliverySpec(command, p.Value("--spec"), &spec, &status))
        return status;
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    const std::string target = p.Value("-o");
    if (IsWave(target)) {
        Error(command.name, target + ": cannot write: it is a WAVE file (give another output)");
        return kExitCannotWrite;
    }
    Output output;
    if ((status = output.Prepare(command.name, target,
                                 list.files.size() == 1 ? list.files[0] : "")) != kExitOk)
        return status;
    FILE* out = output.OpenStream(command.name);
    if (out == nullptr)
        return kExitCannotWrite;
    fputs(kPageHead, out);
    fputs(("<p>Rules: " + XmlText(p.Has("--spec") ? spec.name : "none (measured only)") + "</p>\n")
              .c_str(),
          out);
    Page page(out, list);
    const DeliverySpec* rules = p.Has("--spec") ? &spec : nullptr;
    status = RunEach(command.name, list, jobs,
                     [&](const std::string& path) { return ReportOne(plugin, rules, page, path); });
    page.Finish();
    if (ferror(out)) {
        Error(command.name, OutputName(target) + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    if (status >= kExitInterrupted)
        return status; // the output is left as it was
    const int committed = output.Commit(command.name);
    return committed != kExitOk ? committed : status;
}

} // namespace cli
