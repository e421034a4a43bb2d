// sondrel report: one self-contained HTML page of many files, a row per file with the facts a
// delivery is checked for, its verdict and two small pictures. Rows are written in the order
// of the files as each is measured, so the page of 20,000 files costs no more memory than one
// of a few: nothing is kept of a file once its row is out but the counts of the summary.
#include "commands.h"
#include "io/paths.h"
#include "measure/delivery.h"
#include "measure/delivery_pass.h"
#include "measure/report_page.h"

#include <errno.h>
#include <string.h>

namespace cli {
namespace {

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
        ~TakeTurn() {
            // Also while an exception (out of memory) leaves: the turn is taken without a
            // row then, which allocates nothing.
            try {
                page.Write(at, ReportFolder(path), row, kind);
            } catch (...) {
                page.Write(at, std::string(), std::string(), kind);
            }
        }
    } turn{page, at, path, row, kind};
    Capture said;
    {
        CaptureScope scope(&said);
        DeliveryMeasure m;
        status = MeasureForDelivery(plugin, "report", path, true, kThumbnailWidth, &m);
        if (status == kExitOk)
            row = ReportRow(path, m, spec, &kind);
    }
    ToStderr(said.err);
    if (status != kExitOk)
        row = UnreadRow(path, status, said.err);
    return status;
}

} // namespace

int ReportCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("report");
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--spec", true},
                                 {"--cache", true},
                                 {"-r", false},
                                 {"-j", true},
                                 {"--no-clobber", false}},
                                1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    SetNoClobber(p.Has("--no-clobber"));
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
    if (LooksLikeWave(target)) {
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
    fputs(ReportHead(p.Has("--spec") ? spec.name : "none (measured only)").c_str(), out);
    Page page(out, list);
    RefuseEntries(page, list, 0);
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
