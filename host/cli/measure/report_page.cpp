/*
 * Builds the report's HTML and writes its rows in list order while several threads measure.
 * ReportRow and UnreadRow make text without touching the page; Page alone writes it, under one
 * lock, with next_ as the place whose turn it is. A thread claims its place, makes its row, then
 * waits in Write until next_ reaches that place. ReportHead's text has to go out before the first
 * row, and Finish closes what it opened. Each place needs a Write or a Refuse, or all later ones
 * wait forever.
 */
#include "measure/report_page.h"

#include "io/text.h"
#include "measure/waveform_svg.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace cli {
namespace {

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

// Twelve columns, which both kinds of row have to fill: an unread row has its name, one cell
// across nine, the verdict and an empty picture cell.
const char kTableHead[] =
    "<table>\n<thead><tr><th>File</th><th>Format</th><th>Duration</th><th>Loudness</th>"
    "<th>True peak</th><th>Range</th><th>Sample peak</th><th>Clipped</th><th>bext</th>"
    "<th>iXML</th><th>Result</th><th>Waveform and short-term loudness</th></tr></thead>\n"
    "<tbody>\n";

std::string Cell(const std::string& text) {
    return "<td>" + XmlText(text) + "</td>";
}

// NaN and infinities show as "-"; -23.04 shows as "-23.0 LUFS". The rounding is for display only,
// since the verdict is taken from the facts themselves.
std::string Level(double v, const char* unit) {
    if (!std::isfinite(v))
        return "-";
    char text[48];
    snprintf(text, sizeof text, "%.1f %s", v, unit);
    return text;
}

} // namespace

std::string ReportFolder(const std::string& path) {
    std::string folder = FolderOf(path);
    // "a/b/" as "a/b", but "/" stays itself
    if (folder.size() > 1)
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

namespace {

std::string NameOf(const std::string& path) {
    return FileNameOf(path);
}

struct Verdict {
    const char* rowClass;
    std::string html;
};

// The html is finished markup, its texts already escaped, so it must not go through Cell, which
// would escape the tags. rowClass points at literals and so stays valid after the verdict is gone.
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

} // namespace

std::string ReportRow(const std::string& path, const DeliveryMeasure& m, const DeliverySpec* spec,
                      const char** kind) {
    const Verdict v = Judge(spec, m);
    *kind = v.rowClass;
    // NaN stands for no target, both without a specification and, where the specification holds
    // NaN, with one.
    const double target = spec != nullptr ? spec->loudnessTarget : NAN;
    const DeliveryFacts& f = m.facts;
    // "none" means that there is no chunk. A chunk without an originator shows its time reference
    // alone, with no leading comma, and one with neither gives an empty cell.
    std::string bext = f.haveBext ? m.bextOriginator : "none";
    if (f.haveBext && !m.timeReferenceText.empty())
        bext += (bext.empty() ? "" : ", ") + std::string("TC ") + m.timeReferenceText;
    std::string ixml = f.haveIxml ? "scene " + m.scene + ", take " + m.take : "none";
    std::string tracks;
    // Numbers count from 1 and stand alone where a channel has no name: "1 L, 2 R, 3".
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

std::string ReportHead(const std::string& rules) {
    return std::string(kPageHead) + "<p>Rules: " + XmlText(rules) + "</p>\n";
}

// Keeps a reference to the list's files, so the list has to outlive the page and stay unchanged.
// The sort is stable so that equal paths keep their list order: files b, a, b give byPath_ 1, 0,
// 2.
Page::Page(FILE* out, const FileList& list)
    : out_(out), files_(list.files), byPath_(list.files.size()), claimed_(list.files.size()) {
    for (size_t i = 0; i < byPath_.size(); ++i)
        byPath_[i] = uint32_t(i);
    std::stable_sort(byPath_.begin(), byPath_.end(),
                     [&](uint32_t a, uint32_t b) { return files_[a] < files_[b]; });
}

size_t Page::Claim(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::lower_bound(byPath_.begin(), byPath_.end(), path,
                               [&](uint32_t a, const std::string& p) { return files_[a] < p; });
    // Passes over equal paths that are already taken: with files b, a, b the first call for b gets
    // place 0 and the second place 2.
    while (it != byPath_.end() && files_[*it] == path && claimed_[*it])
        ++it;
    if (it == byPath_.end() || files_[*it] != path)
        return next_; // not one of ours: written in the next turn free
    claimed_[*it] = true;
    return *it;
}

// The caller holds the lock. A table is opened only when the folder differs from the row before,
// so a folder that comes up again later in the list gets a second heading and table. opened_ tells
// the first row apart from a folder whose name is empty.
void Page::Put(const std::string& folder, const std::string& row, const char* kind) {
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

void Page::PutRefused() {
    // Moves next_ over a whole run of refused places: with 0 and 1 refused it stops at 2. It wakes
    // nobody, which is left to Write.
    for (auto it = refused_.find(next_); it != refused_.end(); it = refused_.find(++next_)) {
        Put(ReportFolder(files_[next_]), it->second, "unread");
        refused_.erase(it);
    }
}

// Only stores the row; it is written when its turn comes, so refused files keep their place on the
// page.
void Page::Refuse(size_t at, int status, const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    if (at < files_.size())
        refused_[at] = UnreadRow(files_[at], status, why);
}

void Page::Write(size_t at, const std::string& folder, const std::string& row, const char* kind) {
    std::unique_lock<std::mutex> guard(lock_);
    // Refused entries at the head of the list have no earlier Write to put them out. Without this
    // call next_ would stay at the first of them and every thread would wait.
    PutRefused();
    turn_.wait(guard, [&] { return next_ == at; });
    if (!row.empty())
        Put(folder, row, kind);
    // The turn passes on even for an empty row. Refused places right behind are put out before the
    // wake, so that the waiting threads see the final next_. All are woken because each waits for
    // a different place, and a single wake could reach the wrong one.
    ++next_;
    PutRefused();
    turn_.notify_all();
}

void Page::Finish() {
    std::lock_guard<std::mutex> guard(lock_);
    // Needed when every entry was refused, as no Write has then run.
    PutRefused();
    if (opened_)
        fputs("</tbody>\n</table>\n", out_);
    size_t total = 0;
    for (const auto& [kind, n] : counts_)
        total += n;
    std::string summary = std::to_string(total) + (total == 1 ? " file" : " files");
    // Sets the order and the words of the summary, which the map would give alphabetically. Kinds
    // that did not occur are left out: "3 files, 2 pass, 1 cannot be read". Empty rows were never
    // counted, so they are missing from the total too.
    const std::pair<const char*, const char*> kinds[] = {
        {"pass", "pass"}, {"fail", "fail"}, {"unread", "cannot be read"}, {"measured", "measured"}};
    for (const auto& [kind, words] : kinds)
        if (counts_.count(kind))
            summary += ", " + std::to_string(counts_[kind]) + " " + words;
    fputs(("<p class=\"summary\">" + summary + "</p>\n</body>\n</html>\n").c_str(), out_);
}

} // namespace cli
