// The report's page: its head, a row per file with the facts a delivery is checked for, its
// verdict and two small pictures, and the order the rows go out in while files are measured
// on several threads. Every text taken from a file is escaped; the page runs nothing.
#pragma once

#include "commands.h"
#include "measure/delivery.h"
#include "measure/delivery_pass.h"

#include <stdio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

constexpr uint32_t kThumbnailWidth = 200, kThumbnailHeight = 40;

// The page up to its first folder: the head, the style, the title and the rules' name.
std::string ReportHead(const std::string& rules);

// A file's row: its facts, its verdict against `spec` (null: measured only) and its pictures
// (the loudness picture with `spec`'s target line when it has one). `*kind` is set to the
// row's class: "pass", "fail" or "measured".
std::string ReportRow(const std::string& path, const DeliveryMeasure& m, const DeliverySpec* spec,
                      const char** kind);
// The row of a file that could not be read: its status and what was said of it.
std::string UnreadRow(const std::string& path, int status, const std::string& messages);
// The folder a row is grouped under: the path's part before its last separator, or ".".
std::string ReportFolder(const std::string& path);

// The page being written: rows go out in the order of the files, each when its file and
// every file before it are done, from whichever thread measured it. Nothing of a file is
// kept once its row is out but the counts of the summary.
class Page {
public:
    // The files' places sorted by path, so that a call for a path finds its place without a
    // map of the paths: a few bytes per file, whatever the list.
    Page(FILE* out, const FileList& list);

    // The place of one call for `path` among the files (a file given twice has two, taken in
    // turn). Any thread.
    size_t Claim(const std::string& path);
    // Writes the row of file `at` once every row before it is out; waits until then. A row of
    // "" still takes its turn, so that a file that failed to make one never holds up the rest.
    // Any thread.
    void Write(size_t at, const std::string& folder, const std::string& row, const char* kind);
    // The last table's end and the summary. Once every row is out.
    void Finish();

    // Entry `at` is refused before any command runs on it (a folder that cannot be listed):
    // no call comes for it, so its row (what was said of it, with `status`) goes out in its
    // turn from here. Before the files run.
    void Refuse(size_t at, int status, const std::string& why);

private:
    FILE* out_;
    std::mutex lock_; // guards everything below
    std::condition_variable turn_;
    const std::vector<std::string>& files_;
    std::vector<uint32_t> byPath_;
    std::vector<bool> claimed_;
    size_t next_ = 0;
    bool opened_ = false;
    std::string folder_;
    std::map<std::string, size_t> counts_;
    std::map<size_t, std::string> refused_; // rows that no call brings, by place

    void Put(const std::string& folder, const std::string& row, const char* kind);
    void PutRefused(); // the refused rows whose turn it is, with the lock held
};

// Hands `page` the entries that `list` refuses before any command runs on them, where the
// list says so.
template <typename List>
auto RefuseEntries(Page& page, const List& list, int) -> decltype(list.refused.begin(), void()) {
    for (const auto& [at, refusal] : list.refused)
        page.Refuse(at, refusal.first, list.files[at] + ": " + refusal.second);
}
template <typename List> void RefuseEntries(Page&, const List&, long) {}

} // namespace cli
