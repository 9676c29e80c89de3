#include "app/cli.h"

#include <atomic>
#include <chrono>
#include <string_view>

#include "engine/batchrun.h"
#include "os/console.h"
#include "core/errors.h"
#include "core/numbertext.h"
#include "engine/findfile.h"
#include "settings/jobstore.h"
#include "os/paths.h"
#include "engine/splice.h"
#include "os/stopsignals.h"
#include "app/runhold.h"
#include "app/unidiff.h"

namespace sw::cli {

namespace {

constexpr const char* kUsage =
    "usage: splicewright-cli [OPTION...] [--] START_DIR INSERT_FILE\n"
    "                        START_MARKER END_MARKER [MASK...]\n"
    "In every file under START_DIR whose name matches a MASK and that holds both\n"
    "markers, replace what lies between them with the text of INSERT_FILE.\n"
    "Without a MASK, the masks stored by the desktop program are used. Put --\n"
    "before the arguments when START_DIR or a marker begins with '-'.\n"
    "\n"
    "  --check           write nothing; list the files that would change\n"
    "  --diff            write nothing; print a unified diff of the changes instead\n"
    "                    (patch -p1 in START_DIR applies it)\n"
    "  --skip-unchanged  leave a file alone when its text would stay the same\n"
    "  --follow-links-outside  follow links to files outside START_DIR\n"
    "  --no-wait         exit at once when another run works on an overlapping tree\n"
    "  -0, --null        end each listed path with a NUL byte, not a newline\n"
    "  -v, --verbose     log every file on standard error, then a summary line\n"
    "  -q, --quiet       print only errors (overrides -v)\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "Changed files are listed on standard output. While the run goes on, a\n"
    "terminal on standard error shows a progress line (not with --quiet).\n"
    "Exit status: 0 done; 1 a file or folder could not be read or written, an\n"
    "error ended the run, --check found a change or --no-wait met another run;\n"
    "2 wrong usage; 130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP.\n";

struct Options {
    bool verbose = false;
    bool quiet = false;
    bool check = false;
    bool diff = false;
    bool skipUnchanged = false;
    bool followLinksOutside = false;
    bool nul = false;
    bool noWait = false;
};

void putLine(std::FILE* stream, std::string_view prefix, std::string_view text)
{
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

std::string grouped(std::uint64_t n) { return groupedNumber(n); }

std::string counted(std::uint64_t n, std::string_view one, std::string_view many)
{
    return grouped(n) + " " + std::string(n == 1 ? one : many);
}

std::string seconds(std::chrono::steady_clock::duration elapsed)
{
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// "17,631 pages changed, 2,303 without markers, 0 problems; 20,000 checked
// in 1.4 s"; pages found up to date are counted when the run looked for
// them.
std::string summaryLine(const RunSummary& s, const RunOptions& options, std::chrono::steady_clock::duration elapsed)
{
    std::string line = options.writeNothing ? counted(s.changed, "page would change", "pages would change")
                                            : counted(s.changed, "page changed", "pages changed");
    if (options.writeNothing || options.skipUnchanged)
        line += ", " + grouped(s.upToDate) + " up to date";
    line += ", " + grouped(s.noMarkers) + " without markers, " + counted(s.problems, "problem", "problems");
    line += "; " + grouped(s.checked) + " checked in " + seconds(elapsed);
    if (s.stopped)
        line += ", stopped";
    return line;
}

// One line on a terminal that shows how far the run has come, redrawn at
// most ten times a second and wiped before anything else is written there.
class ProgressLine {
public:
    ProgressLine(std::FILE* err, bool shown) : m_err(err), m_shown(shown) {}

    void update(const RunSummary& s)
    {
        if (!m_shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100))
            return;
        m_lastDraw = now;
        m_drawn = true;
        std::string text = grouped(s.checked) + " checked, " + grouped(s.changed) + " changed, " + seconds(now - m_start);
        const std::size_t width = text.size();
        if (width < m_width)
            text.append(m_width - width, ' ');
        m_width = width;
        std::fputc('\r', m_err);
        std::fwrite(text.data(), 1, text.size(), m_err);
        std::fflush(m_err);
    }

    // Wipes the line; the next update draws it again.
    void clear()
    {
        if (m_width == 0)
            return;
        std::string blank(m_width + 2, ' ');
        blank.front() = blank.back() = '\r';
        std::fwrite(blank.data(), 1, blank.size(), m_err);
        std::fflush(m_err);
        m_width = 0;
        m_drawn = false;
    }

    std::chrono::steady_clock::duration elapsed() const { return std::chrono::steady_clock::now() - m_start; }

private:
    std::FILE* m_err;
    bool m_shown;
    bool m_drawn = false;
    std::size_t m_width = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastDraw;
};

// A page's path below the start directory, '/' between folders, as a diff
// names it.
std::string belowStartDir(const std::string& path, std::string startDir)
{
    if (!startDir.empty() && startDir.back() != plat::kPathSeparator)
        startDir += plat::kPathSeparator;
    std::string relative = path.starts_with(startDir) ? path.substr(startDir.size()) : path;
    if constexpr (plat::kPathSeparator != '/') {
        for (char& c : relative)
            if (c == plat::kPathSeparator)
                c = '/';
    }
    return relative;
}

class CliView : public RunLog {
public:
    CliView(std::FILE* out, std::FILE* err, const Options& options, std::string startDir,
            const std::atomic<bool>& stop)
        : m_out(out),
          m_err(err),
          m_options(options),
          m_startDir(std::move(startDir)),
          m_stop(stop),
          m_progress(err, !options.quiet && plat::isTerminal(err)),
          m_outIsTerminal(plat::isTerminal(out))
    {
    }

    void clearFilesChanged() override {}
    void clearLog() override {}
    void addFilesChanged(const std::string& line) override
    {
        // A diff already said it.
        if (m_options.diff)
            return;
        if (m_outIsTerminal)
            m_progress.clear();
        std::fwrite(line.data(), 1, line.size(), m_out);
        std::fputc(m_options.nul ? '\0' : '\n', m_out);
    }
    // One write of the list per batch: a reader of a pipe learns of every
    // page in place even when the run is killed.
    void batchShown() override { std::fflush(m_out); }
    void addLog(const std::string& line) override
    {
        if (m_options.verbose && !m_options.quiet)
            toStderr("", line);
    }
    void showMessage(const std::string& text) override
    {
        toStderr("splicewright: ", text);
        m_problem = true;
    }
    // "splicewright: PATH: text (reason)", with or without --verbose: in
    // the log it stands where its Log line would. A text that names the
    // path already is not given it twice.
    void problem(const Problem& p) override
    {
        std::string line = p.text.find(p.path) == std::string::npos ? p.path + ": " + p.text : p.text;
        if (!p.reason.empty() && p.text.find(p.reason) == std::string::npos)
            line += " (" + p.reason + ")";
        toStderr("splicewright: ", line);
        m_problem = true;
    }
    void pageWouldChange(const std::string& path, std::string_view before, std::string_view after) override
    {
        if (!m_options.diff)
            return;
        if (m_outIsTerminal)
            m_progress.clear();
        writeUnifiedDiff(m_out, belowStartDir(path, m_startDir), before, after);
    }
    // A page too large to hold is checked exactly but not shown: the diff
    // names it in a line that patch skips.
    void largePageWouldChange(const std::string& path) override
    {
        if (!m_options.diff)
            return;
        if (m_outIsTerminal)
            m_progress.clear();
        const std::string name = belowStartDir(path, m_startDir);
        const std::string line = "Files a/" + name + " and b/" + name + " differ (too large to show)\n";
        std::fwrite(line.data(), 1, line.size(), m_out);
    }
    void progress(const RunSummary& soFar) override { m_progress.update(soFar); }
    void betweenPages(const RunSummary& soFar) override { holdRun(soFar.checked, m_stop); }

    bool problem() const { return m_problem; }
    // Wipes the progress line and prints the summary of a run that ended
    // without an error, where asked for.
    void finish(const RunSummary* summary, const RunOptions& options)
    {
        m_progress.clear();
        if (summary && m_options.verbose && !m_options.quiet)
            putLine(m_err, "", summaryLine(*summary, options, m_progress.elapsed()));
    }
    void error(std::string_view text) { toStderr("splicewright: error: ", text); }
    // A line about the run itself, such as its waiting for another, that is
    // not an error: shown unless --quiet.
    void notice(const std::string& text)
    {
        if (!m_options.quiet)
            toStderr("splicewright: ", m_startDir + ": " + text);
    }

private:
    void toStderr(std::string_view prefix, std::string_view text)
    {
        // Standard output first, so that the two streams read in order when
        // they go to one place.
        std::fflush(m_out);
        m_progress.clear();
        putLine(m_err, prefix, text);
    }

    std::FILE* m_out;
    std::FILE* m_err;
    const Options& m_options;
    std::string m_startDir;
    const std::atomic<bool>& m_stop;
    ProgressLine m_progress;
    bool m_outIsTerminal;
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
    Options options;
    std::vector<std::string> positional;
    bool optionsDone = false;
    for (const std::string& arg : args) {
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && (arg == "-v" || arg == "--verbose")) {
            options.verbose = true;
        } else if (!optionsDone && (arg == "-q" || arg == "--quiet")) {
            options.quiet = true;
        } else if (!optionsDone && (arg == "-0" || arg == "--null")) {
            options.nul = true;
        } else if (!optionsDone && arg == "--check") {
            options.check = true;
        } else if (!optionsDone && arg == "--diff") {
            options.diff = true;
        } else if (!optionsDone && arg == "--skip-unchanged") {
            options.skipUnchanged = true;
        } else if (!optionsDone && arg == "--follow-links-outside") {
            options.followLinksOutside = true;
        } else if (!optionsDone && arg == "--no-wait") {
            options.noWait = true;
        } else if (!optionsDone && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, out);
            return kExitOk;
        } else if (!optionsDone && arg == "--version") {
            std::fputs("splicewright-cli " SW_VERSION "\n", out);
            return kExitOk;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 4)
        return usageError(err, "too few arguments");
    // An empty marker can never be found, so the run could only do nothing.
    if (positional[2].empty())
        return usageError(err, "the start marker is empty");
    if (positional[3].empty())
        return usageError(err, "the end marker is empty");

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
    job.startDir = positional[0];
    job.insertFile = positional[1];
    job.startMarker = positional[2];
    job.endMarker = positional[3];
    if (positional.size() > 4)
        job.masks.assign(positional.begin() + 4, positional.end());

    std::atomic<bool> stop{false};
    RunOptions runOptions;
    runOptions.writeNothing = options.check || options.diff;
    runOptions.skipUnchanged = options.skipUnchanged;
    runOptions.followLinksOutside = options.followLinksOutside;
    runOptions.stop = &stop;
    runOptions.noWait = options.noWait;
    CliView view(out, err, options, job.startDir, stop);
    runOptions.waiting = [&view](const std::string& line) { view.notice(line); };
    RunSummary summary;
    bool failed = false;
    try {
        // Caught only during the run: a signal ends it after the page in
        // hand, and what was changed so far is still listed.
        plat::StopSignals signals(stop);
        TFindFile ff;
        ff.SetFileAttr({TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
        summary = RunBatch(job, ff, view, runOptions);
    } catch (const FileInOutError& e) {
        // The box's text alone does not say which file, nor why.
        view.error(errorBoxText(e.path() + ": " + e.what() + " (" + e.reason() + ")"));
        failed = true;
    } catch (const std::exception& e) {
        view.error(errorBoxText(e.what()));
        failed = true;
    }
    view.finish(failed ? nullptr : &summary, runOptions);
    std::fflush(out);
    if (plat::StopSignals::received() != 0)
        return plat::StopSignals::exitStatus();
    if (failed || view.problem() || summary.problems > 0)
        return kExitProblem;
    if (options.check && summary.changed > 0)
        return kExitProblem;
    return kExitOk;
}

} // namespace sw::cli
