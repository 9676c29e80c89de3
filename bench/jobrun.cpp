// Runs a job of several blocks over a site, as the job file of a site does,
// for the benchmark's series of several blocks on the same pages: the
// command-line tool of this tree may not read job files yet, and the
// engine's run is what that series measures. Line ends are kept and pages
// whose bytes stay are left alone (the tool's defaults).
//
// usage: sw-jobrun START_DIR INSERT START_MARKER END_MARKER MASKS [INSERT START_MARKER END_MARKER MASKS]...
// MASKS is a comma-separated list. Prints each replaced page on a line of
// its own and the problems on stderr; exit status 1 on any problem.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/batchrun.h"

namespace {

class PrintingView : public sw::RunLog {
public:
    void clearFilesChanged() override {}
    void clearLog() override {}
    void addFilesChanged(const std::string& line) override { std::printf("%s\n", line.c_str()); }
    void addLog(const std::string&) override {}
    void showMessage(const std::string& text) override { std::fprintf(stderr, "sw-jobrun: %s\n", text.c_str()); }
    void problem(const Problem& p) override { std::fprintf(stderr, "sw-jobrun: %s: %s\n", p.path.c_str(), p.text.c_str()); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || (argc - 2) % 4 != 0) {
        std::fputs("usage: sw-jobrun START_DIR INSERT START_MARKER END_MARKER MASKS [INSERT START END MASKS]...\n",
                   stderr);
        return 2;
    }
    sw::Job job;
    job.startDir = argv[1];
    for (int i = 2; i + 3 < argc; i += 4) {
        sw::JobBlock block{argv[i], argv[i + 1], argv[i + 2], {}, {}, 0};
        for (std::string masks = argv[i + 3]; !masks.empty();) {
            const std::size_t comma = masks.find(',');
            block.masks.push_back(masks.substr(0, comma));
            masks = comma == std::string::npos ? "" : masks.substr(comma + 1);
        }
        job.blocks.push_back(std::move(block));
    }
    sw::RunOptions options;
    options.skipUnchanged = true;
    try {
        PrintingView view;
        const sw::JobSummary result = sw::RunJob(job, view, options);
        return result.run.problems == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sw-jobrun: %s\n", e.what());
        return 1;
    }
}
