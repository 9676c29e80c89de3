#include "app/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "engine/batchrun.h"
#include "core/job.h"
#include "os/oserror.h"
#include "os/console.h"
#include "core/errors.h"
#include "core/numbertext.h"
#include "engine/findfile.h"
#include "settings/jobfile.h"
#include "settings/jobstore.h"
#include "os/paths.h"
#include "engine/splice.h"
#include "engine/undo.h"
#include "engine/unidiff.h"
#include "os/stopsignals.h"
#include "app/runhold.h"

namespace sw::cli {

namespace {

constexpr const char* kUsage =
    "usage: splicewright-cli [OPTION...] [--] START_DIR INSERT_FILE\n"
    "                        START_MARKER END_MARKER [MASK...]\n"
    "   or: splicewright-cli [OPTION...] [--job FILE | --undo [START_DIR]]\n"
    "In every file under START_DIR whose name matches a MASK and that holds both\n"
    "markers, replace what lies between them with the text of INSERT_FILE.\n"
    "Without a MASK, the masks stored by the desktop program are used. Put --\n"
    "before the arguments when START_DIR or a marker begins with '-'. Without\n"
    "START_DIR, the blocks of FILE or of the nearest splicewright.toml are run.\n"
    "\n"
    "  --check            write nothing; list the files that would change\n"
    "  --diff             write nothing; print a unified diff (patch -p1 applies it)\n"
    "  --line-ends=MODE   keep: each file's own line ends (default); crlf: all CR LF\n"
    "  --always-write     rewrite and list files even when their text stays the same\n"
    "  --exclude=PATTERN  leave out files and folders by NAME or by PATH (** spans)\n"
    "  --files-from=FILE  only the files listed in FILE (- for standard input), one\n"
    "                     a line, or NUL-ended with --null-input or -0\n"
    "  --follow-links-outside  follow links to files outside START_DIR\n"
    "  --no-wait          exit at once when another run works on an overlapping tree\n"
    "  -0, --null         end each listed path with a NUL byte, not a newline\n"
    "  -v, --verbose      log every file and a summary; -q, --quiet: only errors\n"
    "  -h, --help, --version  show this help or the version and exit\n"
    "Exit status: 0 done; 1 a file or folder could not be read or written, an\n"
    "error ended the run, --check found a change, no file held both markers, or\n"
    "--no-wait met another run; 2 wrong usage; 128+N stopped by signal N.\n";

struct Options {
    bool verbose = false;
    bool quiet = false;
    bool check = false;
    bool diff = false;
    bool skipUnchanged = false;
    bool alwaysWrite = false;
    bool followLinksOutside = false;
    bool nul = false;
    bool noWait = false;
    bool nullInput = false;
    bool undo = false;
    std::optional<LineEnds> lineEnds; // given: it wins over the job file's
    std::vector<std::string> excludes;
    std::optional<std::string> filesFrom;
    std::optional<std::string> jobFile;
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
        const std::string diff = pageDiff(m_startDir, path, before, after);
        std::fwrite(diff.data(), 1, diff.size(), m_out);
    }
    // A page too large to hold is checked exactly but not shown: the diff
    // names it in a line that patch skips.
    void largePageWouldChange(const std::string& path) override
    {
        if (!m_options.diff)
            return;
        if (m_outIsTerminal)
            m_progress.clear();
        const std::string line = largePageDiff(m_startDir, path);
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
    putLine(err, "splicewright-cli: ", why);
    std::fputs("Try 'splicewright-cli --help'.\n", err);
    return kExitUsage;
}

// What the command line asks for; `status` is set when the tool is to exit
// at once (help, version, wrong usage).
struct CommandLine {
    Options options;
    std::vector<std::string> positional;
    std::optional<int> status;
};

CommandLine parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    CommandLine cl;
    Options& o = cl.options;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size() && !cl.status; ++i) {
        const std::string& arg = args[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            cl.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            // Short options, several in one word ("-0q").
            for (std::size_t k = 1; k < arg.size() && !cl.status; ++k) {
                switch (arg[k]) {
                case 'v':
                    o.verbose = true;
                    break;
                case 'q':
                    o.quiet = true;
                    break;
                case '0':
                    o.nul = true;
                    break;
                case 'h':
                    std::fputs(kUsage, out);
                    cl.status = kExitOk;
                    break;
                default:
                    cl.status = usageError(err, "unknown option -" + std::string(1, arg[k]));
                    break;
                }
            }
            continue;
        }
        // A long option's value follows '=' or comes as the next argument.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        auto value = [&]() -> std::optional<std::string> {
            if (eq != std::string::npos)
                return arg.substr(eq + 1);
            if (i + 1 < args.size())
                return args[++i];
            cl.status = usageError(err, "option " + name + " needs a value");
            return std::nullopt;
        };
        static constexpr std::pair<const char*, bool Options::*> kFlags[] = {
            {"--verbose", &Options::verbose},
            {"--quiet", &Options::quiet},
            {"--null", &Options::nul},
            {"--check", &Options::check},
            {"--diff", &Options::diff},
            {"--skip-unchanged", &Options::skipUnchanged},
            {"--always-write", &Options::alwaysWrite},
            {"--follow-links-outside", &Options::followLinksOutside},
            {"--no-wait", &Options::noWait},
            {"--null-input", &Options::nullInput},
            {"--undo", &Options::undo},
        };
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&](const auto& f) { return name == f.first; });
        if (flag != std::end(kFlags)) {
            if (eq != std::string::npos)
                cl.status = usageError(err, "option " + name + " takes no value");
            else
                o.*(flag->second) = true;
        } else if (name == "--line-ends") {
            if (const auto v = value()) {
                if (*v == "keep")
                    o.lineEnds = LineEnds::Keep;
                else if (*v == "crlf")
                    o.lineEnds = LineEnds::CrLf;
                else
                    cl.status = usageError(err, "--line-ends takes keep or crlf, not '" + *v + "'");
            }
        } else if (name == "--exclude") {
            if (const auto v = value()) {
                if (v->empty())
                    cl.status = usageError(err, "--exclude takes a pattern");
                else
                    o.excludes.push_back(*v);
            }
        } else if (name == "--job") {
            if (const auto v = value()) {
                if (v->empty())
                    cl.status = usageError(err, "--job takes a job file");
                else
                    o.jobFile = *v;
            }
        } else if (name == "--files-from") {
            if (const auto v = value()) {
                if (v->empty())
                    cl.status = usageError(err, "--files-from takes a file (- for standard input)");
                else
                    o.filesFrom = *v;
            }
        } else if (arg == "--help") {
            std::fputs(kUsage, out);
            cl.status = kExitOk;
        } else if (arg == "--version") {
            std::fputs("splicewright-cli " SW_VERSION "\n", out);
            cl.status = kExitOk;
        } else {
            cl.status = usageError(err, "unknown option " + name);
        }
    }
    return cl;
}

// The names of a file list, each ended by `end` (the last one may lack it).
// False, with `why` set, when the list cannot be read.
bool readFileList(const std::string& from, char end, std::vector<std::string>& names, std::string& why)
{
    std::FILE* in = from == "-" ? stdin : std::fopen(from.c_str(), "rb");
    if (!in) {
        why = plat::osErrorText(errno);
        return false;
    }
    std::string all;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        all.append(buffer, n);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    if (in != stdin)
        std::fclose(in);
    if (failed) {
        why = plat::osErrorText(error);
        return false;
    }
    for (std::size_t from = 0; from < all.size();) {
        std::size_t stop = all.find(end, from);
        if (stop == std::string::npos)
            stop = all.size();
        if (stop > from)
            names.push_back(all.substr(from, stop - from));
        from = stop + 1;
    }
    return true;
}

// A block whose markers no page held: where it comes from, for the warning.
std::string blockPlace(const Job& job, const JobBlock& block)
{
    if (job.source.empty())
        return job.startDir;
    return block.line > 0 ? job.source + ":" + std::to_string(block.line) : job.source;
}

// Runs a job, given on the command line or read from a job file, and says
// how it went: the exit status.
int runJob(const Job& job, const Options& options, std::FILE* out, std::FILE* err)
{
    std::vector<std::string> files;
    if (options.filesFrom) {
        std::string why;
        if (!readFileList(*options.filesFrom, options.nullInput || options.nul ? '\0' : '\n', files, why)) {
            putLine(err, "splicewright: error: ", *options.filesFrom + ": " + why);
            return kExitProblem;
        }
    }

    std::atomic<bool> stop{false};
    RunOptions runOptions;
    runOptions.writeNothing = options.check || options.diff;
    // Unchanged pages keep their dates unless a rewrite is asked for.
    runOptions.skipUnchanged = options.skipUnchanged || !options.alwaysWrite;
    runOptions.followLinksOutside = options.followLinksOutside;
    runOptions.stop = &stop;
    runOptions.noWait = options.noWait;
    if (!runOptions.writeNothing)
        runOptions.journalFolder = plat::stateFolder();
    CliView view(out, err, options, job.startDir, stop);
    runOptions.waiting = [&view](const std::string& line) { view.notice(line); };
    JobSummary result;
    bool failed = false;
    try {
        // Caught only during the run: a signal ends it after the page in
        // hand, and what was changed so far is still listed.
        plat::StopSignals signals(stop);
        result = RunJob(job, view, runOptions, options.filesFrom ? &files : nullptr);
    } catch (const FileInOutError& e) {
        // The box's text alone does not say which file, nor why.
        view.error(errorBoxText(e.path() + ": " + e.what() + " (" + e.reason() + ")"));
        failed = true;
    } catch (const std::exception& e) {
        view.error(errorBoxText(e.what()));
        failed = true;
    }
    const RunSummary& summary = result.run;
    view.finish(failed ? nullptr : &summary, runOptions);
    // A block that no page of the whole tree holds is almost always a typo
    // in a marker or a mask. A list of files may hold no page at all.
    bool nothingMatched = false;
    if (!failed && !summary.stopped && !options.filesFrom && plat::StopSignals::received() == 0 &&
        summary.problems == 0) {
        for (std::size_t i = 0; i < job.blocks.size(); ++i) {
            if (result.pagesWithMarkers[i] > 0)
                continue;
            nothingMatched = true;
            if (!options.quiet)
                putLine(err, "splicewright: ",
                        blockPlace(job, job.blocks[i]) + ": warning: no file holds both markers \"" +
                            job.blocks[i].startMarker + "\" and \"" + job.blocks[i].endMarker + "\"");
        }
    }
    std::fflush(out);
    if (plat::StopSignals::received() != 0)
        return plat::StopSignals::exitStatus();
    if (failed || view.problem() || summary.problems > 0 || nothingMatched)
        return kExitProblem;
    if (options.check && summary.changed > 0)
        return kExitProblem;
    return kExitOk;
}

// --undo [START_DIR]: the last run on the folder taken back. The pages put
// back are listed as a run lists its pages; one left alone is a problem.
int runUndo(const std::vector<std::string>& positional, const Options& options, std::FILE* out, std::FILE* err)
{
    if (positional.size() > 1)
        return usageError(err, "--undo takes at most one START_DIR");
    if (options.check || options.diff || options.filesFrom || !options.excludes.empty() || options.jobFile)
        return usageError(err, "--undo takes no --check, --diff, --files-from, --exclude or --job");
    const std::string startDir = positional.empty() ? plat::currentDirectory() : positional[0];
    std::atomic<bool> stop{false};
    RunOptions runOptions;
    runOptions.stop = &stop;
    runOptions.noWait = options.noWait;
    runOptions.followLinksOutside = options.followLinksOutside;
    runOptions.journalFolder = plat::stateFolder();
    CliView view(out, err, options, startDir, stop);
    runOptions.waiting = [&view](const std::string& line) { view.notice(line); };
    RunSummary summary;
    bool failed = false;
    try {
        plat::StopSignals signals(stop);
        summary = UndoLastRun(startDir, view, runOptions);
    } catch (const std::exception& e) {
        view.error(errorBoxText(e.what()));
        failed = true;
    }
    view.finish(nullptr, runOptions);
    if (!failed && options.verbose && !options.quiet)
        putLine(err, "", counted(summary.changed, "page put back", "pages put back") + ", " +
                             counted(summary.problems, "problem", "problems"));
    std::fflush(out);
    if (plat::StopSignals::received() != 0)
        return plat::StopSignals::exitStatus();
    return failed || view.problem() || summary.problems > 0 ? kExitProblem : kExitOk;
}

} // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    CommandLine cl = parse(args, out, err);
    if (cl.status)
        return *cl.status;
    const Options& options = cl.options;
    const std::vector<std::string>& positional = cl.positional;
    if (options.undo)
        return runUndo(positional, options, out, err);
    // A job file: the one named, or with no START_DIR the first
    // splicewright.toml from here up.
    if (options.jobFile || positional.empty()) {
        if (options.jobFile && !positional.empty())
            return usageError(err, "--job takes no START_DIR arguments");
        std::optional<std::string> jobFile = options.jobFile;
        if (!jobFile) {
            jobFile = findJobFile(plat::currentDirectory());
            if (!jobFile)
                return usageError(err, std::string("no START_DIR given and no ") + kJobFileName +
                                           " here or in a folder above");
        }
        Job job;
        try {
            job = loadJobFile(*jobFile);
        } catch (const JobFileError& e) {
            putLine(err, "splicewright-cli: ", e.what());
            return kExitUsage;
        }
        if (options.verbose && !options.quiet)
            putLine(err, "splicewright: job file: ", *jobFile);
        job.excludes.insert(job.excludes.end(), options.excludes.begin(), options.excludes.end());
        if (options.lineEnds)
            job.lineEnds = *options.lineEnds;
        return runJob(job, options, out, err);
    }
    if (positional.size() < 4)
        return usageError(err, "too few arguments");
    // An empty marker can never be found, so the run could only do nothing.
    if (positional[2].empty())
        return usageError(err, "the start marker is empty");
    if (positional[3].empty())
        return usageError(err, "the end marker is empty");

    JobSettings saved;
    if (positional.size() == 4) {
        // Only the masks are wanted, but loading goes through every value in
        // order, as the desktop program does. The desktop program's settings
        // are only looked at: a damaged file stays for it to deal with.
        try {
            if (const std::optional<std::string> damaged = LoadJobSettingsReadOnly(saved))
                putLine(err, "splicewright: ", *damaged + "; the default masks are used");
        } catch (const std::exception& e) {
            putLine(err, "splicewright: error: ", errorBoxText(e.what()));
            return kExitProblem;
        }
        if (options.verbose && !options.quiet) {
            std::string masks;
            for (const std::string& mask : saved.masks)
                masks += (masks.empty() ? "" : " ") + mask;
            putLine(err, "splicewright: masks from the saved job: ", masks);
        }
    }
    Job job;
    job.startDir = positional[0];
    job.excludes = options.excludes;
    job.lineEnds = options.lineEnds.value_or(LineEnds::Keep);
    JobBlock& block = job.blocks.emplace_back();
    block.insertFile = positional[1];
    block.startMarker = positional[2];
    block.endMarker = positional[3];
    if (positional.size() > 4)
        block.masks.assign(positional.begin() + 4, positional.end());
    else
        block.masks = saved.masks;

    return runJob(job, options, out, err);
}

} // namespace sw::cli
