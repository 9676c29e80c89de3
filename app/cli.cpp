/*
 * Turns a command line into one batch run and an exit status. Arguments are parsed first, so bad
 * usage ends the program before settings are loaded or files touched. The job then takes its masks
 * from the stored settings or the command line, and the rest from the command line, and goes to
 * RunBatch with a finder set to enter subfolders. The view passed along prints as the run proceeds
 * and remembers trouble; its flag, read after the run, decides the exit status.
 */
#include "cli.h"

#include <string_view>

#include "batchrun.h"
#include "errors.h"
#include "findfile.h"
#include "jobstore.h"
#include "splice.h"

namespace sw::cli {

namespace {

constexpr const char* kUsage =
    "usage: splicewright-cli [-v|--verbose] [--] START_DIR INSERT_FILE START_MARKER END_MARKER [MASK...]\n"
    "In every file under START_DIR whose name matches a MASK and that holds both\n"
    "markers, replace what lies between them with the text of INSERT_FILE.\n"
    "Without a MASK, the masks stored by the desktop program are used.\n"
    "Changed files are listed on standard output; -v also lists the log on\n"
    "standard error.\n";

// Writes by length, because a string_view need not end in a null character.
void putLine(std::FILE* stream, std::string_view prefix, std::string_view text)
{
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

class CliView : public RunView {
public:
    CliView(std::FILE* out, std::FILE* err, bool verbose) : m_out(out), m_err(err), m_verbose(verbose) {}

    void clearFilesChanged() override {}
    void clearLog() override {}
    void addFilesChanged(const std::string& line) override { putLine(m_out, "", line); }
    void addLog(const std::string& line) override
    {
        if (m_verbose)
            putLine(m_err, "", line);
        // A file that could not be written is a failure even without
        // --verbose: a script must not take it for success.
        if (std::string_view(line).starts_with(kLogWriteFailed1)) {
            // With verbose set, the line is on the error stream already; this test keeps it from
            // appearing twice.
            if (!m_verbose)
                putLine(m_err, "splicewright: ", line);
            m_problem = true;
        }
    }
    void showMessage(const std::string& text) override
    {
        // Pushes buffered paths out first, so that they precede the message when both streams end
        // in the same place.
        std::fflush(m_out);
        putLine(m_err, "splicewright: ", text);
        m_problem = true;
    }
    bool problem() const { return m_problem; }

private:
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_verbose;
    bool m_problem = false;
};

int usageError(std::FILE* err, std::string_view why)
{
    if (!why.empty())
        putLine(err, "splicewright-cli: ", why);
    std::fputs(kUsage, err);
    return kExitUsage;
}

} // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    bool verbose = false;
    std::vector<std::string> positional;
    bool optionsDone = false;
    for (const std::string& arg : args) {
        // Only the first -- ends the options; a second one is an ordinary argument. A folder named
        // -v can be given after it.
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && (arg == "-v" || arg == "--verbose")) {
            verbose = true;
        } else if (!optionsDone && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, out);
            return kExitOk;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            // A lone - has size 1, so it does not get here and counts as positional.
            return usageError(err, "unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 4)
        return usageError(err, "too few arguments");

    JobSettings job;
    if (positional.size() == 4) {
        // Only the masks are wanted, but loading goes through every value in
        // order, as the desktop program does; the settings are never saved.
        try {
            LoadJobSettings(job);
        } catch (const std::exception& e) {
            putLine(err, "splicewright: error: ", errorBoxText(e.what()));
            return kExitProblem;
        }
    }
    // Assigned after loading, so that the command line wins over stored values.
    job.startDir = positional[0];
    job.insertFile = positional[1];
    job.startMarker = positional[2];
    job.endMarker = positional[3];
    if (positional.size() > 4)
        job.masks.assign(positional.begin() + 4, positional.end());

    CliView view(out, err, verbose);
    try {
        TFindFile ff(nullptr);
        ff.SetFileAttr({TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
        RunBatch(job, ff, view);
    } catch (const std::exception& e) {
        std::fflush(out);
        putLine(err, "splicewright: error: ", errorBoxText(e.what()));
        return kExitProblem;
    }
    std::fflush(out);
    // One problem is enough for a failure status, even if other files were changed.
    return view.problem() ? kExitProblem : kExitOk;
}

} // namespace sw::cli
