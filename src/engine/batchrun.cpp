#include "engine/batchrun.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/batchpipeline.h"
#include "engine/exclude.h"
#include "compat/wildcard.h"
#include "engine/insertfile.h"
#include "os/dirsearch.h"
#include "os/folderhandle.h"
#include "os/oserror.h"
#include "os/leftover.h"
#include "os/paths.h"
#include "os/runlock.h"
#include "engine/splice.h"
#include "os/tempname.h"

namespace sw {

namespace {

bool stopRequested(const RunOptions& options)
{
    return options.stop && options.stop->load(std::memory_order_relaxed);
}

// A file a crashed run left: removed, or its page restored from it. Returns
// the page to leave alone for the rest of the run, if any.
std::optional<plat::LeftoverOutcome> recoverLeftover(const std::string& path, const plat::FolderHandle& start,
                                                     RunLog& view, RunSummary& summary)
{
    plat::LeftoverOutcome outcome;
    const plat::WriteResult recovered = plat::recoverLeftover(path, outcome, &start);
    if (!recovered.ok()) {
        const std::string& why = recovered.reason();
        const char* text = outcome.action == plat::LeftoverAction::Refused ? kLogLeftoverRefused1 : kLogLeftoverFailed1;
        ++summary.problems;
        view.addLog(path);
        view.problem({path, std::string(text) + why + ")", why, false});
        return std::nullopt;
    }
    const char* line = nullptr;
    switch (outcome.action) {
    case plat::LeftoverAction::InUse:
    case plat::LeftoverAction::Refused:
        return std::nullopt;
    case plat::LeftoverAction::Removed:
        line = kLogLeftoverRemoved;
        break;
    case plat::LeftoverAction::Restored:
        line = kLogLeftoverRestored;
        break;
    case plat::LeftoverAction::Discarded:
        line = kLogLeftoverDiscarded;
        break;
    case plat::LeftoverAction::PageGone:
        line = kLogLeftoverPageGone;
        break;
    case plat::LeftoverAction::PageEdited:
        ++summary.problems;
        view.addLog(outcome.page);
        view.problem({outcome.page, kLogLeftoverPageEdited1 + path + ")", {}, false});
        return outcome;
    }
    view.addLog(path);
    view.addLog(line);
    return std::nullopt;
}

} // namespace

bool takeRunLock(plat::RunLock& lock, const std::string& startDir, RunLog& view, const RunOptions& options,
                 RunSummary& summary)
{
    for (bool told = false; !lock.tryTake(startDir); told = true) {
        if (options.noWait) {
            ++summary.problems;
            view.problem({startDir, kMsgRunHoldsStartDir, {}, false});
            return false;
        }
        if (!told) {
            if (options.waiting)
                options.waiting(kLogWaitingForRun);
            else
                view.addLog(kLogWaitingForRun);
        }
        if (stopRequested(options)) {
            summary.stopped = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

namespace {

// The writer's threads start with the first page to be replaced: a run
// that finds every page up to date starts none, and its lines go straight
// to the view (nothing is held anywhere, so their order is the run's).
class WriterOnDemand final : public PageSink {
public:
    WriterOnDemand(RunLog& view, PageCommitter& files) : m_view(view), m_files(files) {}

    BatchPipeline* started() { return m_pipeline ? &*m_pipeline : nullptr; }

    PageOutcome replace(PendingPage page, RunLog& /*view*/) override
    {
        if (!m_pipeline)
            m_pipeline.emplace(m_view, m_files);
        return m_pipeline->replace(std::move(page), *m_pipeline);
    }
    bool flushPending() override { return m_pipeline && m_pipeline->flushPending(); }
    std::unique_ptr<std::string> buffer() override
    {
        return m_pipeline ? m_pipeline->buffer() : std::make_unique<std::string>();
    }
    std::vector<std::string> takeChangedPages() override
    {
        return m_pipeline ? m_pipeline->takeChangedPages() : std::vector<std::string>{};
    }
    void retryFailed() override
    {
        if (m_pipeline)
            m_pipeline->retryFailed();
    }

private:
    RunLog& m_view;
    PageCommitter& m_files;
    std::optional<BatchPipeline> m_pipeline;
};

// What every run shares, however it finds its pages: the checks before it,
// the run lock, the start folder held open, the writer beside it, the
// handling of each entry found, and the end.
class PageRun {
public:
    PageRun(const std::string& startDir, SpliceJob& job, RunLog& view, const RunOptions& options,
            RunSummary& summary)
        : m_startDir(startDir), m_job(job), m_view(view), m_options(options), m_summary(summary)
    {
    }

    // Runs `body`, which hands the entries it finds to entries(), between
    // the start and the end of the run.
    template <class Body>
    void run(Body body)
    {
        if (!start())
            return;
        try {
            body();
        } catch (const plat::InsertFileWaitStopped&) {
            // Stopped while the first page with markers waited for the
            // insert file: nothing was handed over to be written.
            m_summary.stopped = true;
        } catch (...) {
            // What was spliced before the error is still written and shown.
            if (BatchPipeline* writer = m_writer.started())
                writer->finish();
            throw;
        }
        end();
    }

    RunLog& out()
    {
        BatchPipeline* writer = m_writer.started();
        return writer ? static_cast<RunLog&>(*writer) : m_view;
    }
    const plat::FolderHandle& startFolder() const { return m_start; }
    bool stopped()
    {
        if (stopRequested(m_options))
            m_summary.stopped = true;
        return m_summary.stopped;
    }
    // Before another search: a page of the last one may come again.
    void flushPending() { m_writer.flushPending(); }

    // What crashed runs left is put right before any page is read, so that
    // a page is spliced from its restored bytes, whatever the folder's
    // order; each leftover is looked at once. Then each page gets the
    // blocks `blocksOf(path)` gives (none: not a page of this run).
    template <class BlocksOf>
    void entries(const std::vector<FoundEntry>& found, BlocksOf blocksOf)
    {
        if (!m_options.writeNothing)
            for (const FoundEntry& entry : found)
                if (entry.leftover && entry.listError == 0 && m_leftoversSeen.insert(entry.path).second)
                    if (std::optional<plat::LeftoverOutcome> page = recoverLeftover(entry.path, m_start, out(), m_summary))
                        m_leftAlone.push_back(std::move(*page));
        for (const FoundEntry& entry : found) {
            if (stopped())
                return;
            const std::string& path = entry.path;
            if (entry.listError != 0) {
                ++m_summary.problems;
                const std::string reason = plat::osErrorText(entry.listError);
                out().addLog(path);
                out().problem({path, kLogCannotList1 + reason + kLogCannotList2, reason, false});
                continue;
            }
            // Folders (and "." and "..") match masks such as "*.*" but can
            // never be spliced; skip them without a message each. A page
            // edited since a crash keeps its edit and its copy until
            // somebody looks at them, under each of its names.
            if (entry.leftover || (entry.attributes & plat::faDirectory) ||
                std::any_of(m_leftAlone.begin(), m_leftAlone.end(),
                            [&](const plat::LeftoverOutcome& page) { return plat::isNameOf(path, page); }))
                continue;
            const auto blocks = blocksOf(path);
            if (blocks.empty())
                continue;
            page(path, (entry.attributes & plat::faDevice) != 0, blocks);
        }
    }

    // One page and the blocks it gets; a device is not even opened (it may
    // never end or wait).
    void page(const std::string& path, bool device, std::span<const std::size_t> blocks)
    {
        ++m_summary.checked;
        if (device) {
            ++m_summary.problems;
            out().addLog(path);
            out().problem({path, kLogNotRegularFile, {}, false});
            out().progress(m_summary);
            return;
        }
        switch (ProcessFile(path, m_job, blocks, out(), m_splice, m_writes ? &m_writer : nullptr)) {
        case PageOutcome::Changed:
            ++m_summary.changed;
            break;
        case PageOutcome::UpToDate:
            ++m_summary.upToDate;
            break;
        case PageOutcome::NoMarkers:
            ++m_summary.noMarkers;
            break;
        case PageOutcome::Skipped:
            break;
        case PageOutcome::NotRead:
        case PageOutcome::Problem:
            ++m_summary.problems;
            break;
        }
        out().progress(m_summary);
    }

private:
    bool start()
    {
        // The finder would silently keep its previous folder and splice the
        // files there instead.
        if (!plat::directoryExists(m_startDir)) {
            ++m_summary.problems;
            m_view.problem({m_startDir, kMsgStartDirNotFound + m_startDir, {}, true});
            return false;
        }
        if (!takeRunLock(m_lock, m_startDir, m_view, m_options, m_summary)) {
            if (m_summary.stopped)
                m_view.addLog(kLogRunStopped);
            m_view.progress(m_summary);
            return false;
        }
        // Pages are opened from the start folder, held for the whole run,
        // so that no link swapped in on the way takes the run outside it.
        // One that cannot be opened cannot be listed either, and the finder
        // says so.
        (void)m_start.openStart(m_startDir);
        m_splice.skipUnchanged = m_options.skipUnchanged;
        m_splice.scope = {
            .start = &m_start, .followLinksOutside = m_options.followLinksOutside, .last = &m_lastFolder};
        m_splice.streamAbove = m_options.streamAbove;
        m_splice.streamChunk = m_options.streamChunk;
        m_splice.record = m_options.record;
        m_splice.plan = m_options.plan;
        // Pages are written in batches beside the run, unless nothing is to
        // be written at all.
        m_writes = !m_options.writeNothing;
        if (m_writes && m_options.journalFolder) {
            m_journal.emplace(*m_options.journalFolder, m_startDir);
            m_files.setJournal(&*m_journal);
        }
        return true;
    }

    void end()
    {
        if (m_writes) {
            // The last pages may come back changed only once they are
            // committed.
            if (!m_summary.stopped) {
                m_writer.flushPending();
                RetryChangedPages(m_job, out(), m_splice, m_writer);
            }
        }
        if (BatchPipeline* writer = m_writer.started()) {
            writer->finish();
            const std::uint64_t failed = writer->failedPages();
            m_summary.changed -= std::min(m_summary.changed, failed);
            m_summary.problems += failed;
        }
        if (m_summary.stopped)
            m_view.addLog(kLogRunStopped);
        m_view.progress(m_summary);
    }

    const std::string& m_startDir;
    SpliceJob& m_job;
    RunLog& m_view;
    const RunOptions& m_options;
    RunSummary& m_summary;
    plat::RunLock m_lock;
    plat::FolderHandle m_start;
    plat::LastFolder m_lastFolder;
    SpliceOptions m_splice;
    std::optional<RunJournal> m_journal; // outlives the writer
    PageFileCommitter m_files;
    WriterOnDemand m_writer{m_view, m_files};
    bool m_writes = false;
    std::set<std::string> m_leftoversSeen;
    std::vector<plat::LeftoverOutcome> m_leftAlone;
};

} // namespace

RunSummary RunBatch(const JobSettings& job, TFindFile& ff, RunLog& view, const RunOptions& options)
{
    view.clearFilesChanged();
    view.clearLog();

    RunSummary summary;
    // Taken once, at the start: the run works through the masks as they were
    // when it began.
    const std::size_t maskCount = job.masks.size();
    summary.maskCount = maskCount;
    if (maskCount == 0)
        return summary;

    InsertText insert(job.insertFile, options.stop);
    SpliceJob splice{job.lineEnds, {{job.startMarker, job.endMarker, &insert}}, {}};
    const std::size_t only[] = {0};
    PageRun run(job.startDir, splice, view, options, summary);
    run.run([&] {
        // Each mask walks the tree on its own, so a page that two masks
        // match is spliced twice.
        for (std::size_t i = 0; i < maskCount && !summary.stopped; ++i) {
            summary.maskIndex = i + 1;
            run.out().progress(summary);
            run.flushPending();
            ff.SetFileMask(job.masks[i]);
            ff.SetPath(job.startDir);
            ff.SetStop(options.stop); // a walk of a whole disk stops as well
            const std::vector<FoundEntry> found = ff.Search();
            if (run.stopped())
                break;
            run.entries(found, [&](const std::string&) { return std::span<const std::size_t>(only); });
        }
    });
    return summary;
}

namespace {

// A path below the start folder as the excludes see it: '/' between
// folders. Empty when the path does not lie below it.
std::string relativeTo(const std::string& startDir, const std::string& path)
{
    std::string prefix = startDir;
    if (!prefix.empty() && prefix.back() != plat::kPathSeparator)
        prefix += plat::kPathSeparator;
    if (!path.starts_with(prefix) || path.size() == prefix.size())
        return {};
    std::string relative = path.substr(prefix.size());
    if constexpr (plat::kPathSeparator != '/')
        std::replace(relative.begin(), relative.end(), plat::kPathSeparator, '/');
    return relative;
}

// A name from a list of files as a path the run opens from its start folder
// ("START_DIR/relative"), or empty when it does not lie below it. Names
// are compared as written, from the current folder: no link is followed.
std::string belowStartDir(const std::string& startDir, const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    auto normal = [&](const std::string& p) {
        fs::path n = fs::absolute(fs::path(p), ec).lexically_normal();
        return n.has_filename() ? n : n.parent_path(); // "a/b/" as "a/b"
    };
    const fs::path start = normal(startDir);
    const fs::path file = normal(name);
    if (ec)
        return {};
    fs::path relative = file.lexically_relative(start);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return {};
    std::string path = startDir;
    if (!path.empty() && path.back() != plat::kPathSeparator)
        path += plat::kPathSeparator;
    return path + relative.make_preferred().string();
}

} // namespace

JobSummary RunJob(const Job& job, RunLog& view, const RunOptions& options, const std::vector<std::string>* files)
{
    view.clearFilesChanged();
    view.clearLog();

    JobSummary result;
    RunSummary& summary = result.run;
    summary.maskCount = job.blocks.size();
    result.pagesWithMarkers.assign(job.blocks.size(), 0);
    if (job.blocks.empty())
        return result;

    std::vector<InsertText> inserts;
    inserts.reserve(job.blocks.size());
    SpliceJob splice{job.lineEnds, {}, {}};
    std::vector<std::vector<plat::WildcardMask>> masks(job.blocks.size());
    std::vector<ExcludeRules> blockExcludes;
    for (std::size_t i = 0; i < job.blocks.size(); ++i) {
        const JobBlock& block = job.blocks[i];
        inserts.emplace_back(block.insertFile, options.stop);
        splice.blocks.push_back({block.startMarker, block.endMarker, &inserts.back()});
        for (const std::string& mask : block.masks)
            masks[i].emplace_back(mask);
        blockExcludes.emplace_back(block.excludes);
    }
    const ExcludeRules excludes(job.excludes);

    // The blocks of a page: one of their masks matches its name and their
    // own excludes leave it in (the job's have pruned the walk already).
    auto blocksOf = [&](const std::string& path) {
        std::vector<std::size_t> blocks;
        const std::string relative = relativeTo(job.startDir, path);
        const std::size_t slash = relative.rfind('/');
        const std::string_view name =
            std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
        for (std::size_t i = 0; i < masks.size(); ++i)
            if (std::any_of(masks[i].begin(), masks[i].end(),
                            [&](const plat::WildcardMask& mask) { return mask.matches(name); }) &&
                !blockExcludes[i].excludesPath(relative))
                blocks.push_back(i);
        return blocks;
    };
    splice.blocksOf = blocksOf;

    PageRun run(job.startDir, splice, view, options, summary);
    run.run([&] {
        summary.maskIndex = 1;
        run.out().progress(summary);
        if (files) {
            std::set<std::string> seen;
            for (const std::string& name : *files) {
                if (run.stopped())
                    break;
                const std::string path = belowStartDir(job.startDir, name);
                if (path.empty()) {
                    ++summary.problems;
                    run.out().addLog(name);
                    run.out().problem({name, kLogNotBelowStartDir, {}, false});
                    continue;
                }
                const std::string relative = relativeTo(job.startDir, path);
                if (!seen.insert(path).second || excludes.excludesPath(relative) ||
                    plat::leftoverKind(relative.substr(relative.rfind('/') + 1)) != plat::LeftoverKind::None ||
                    plat::directoryExists(path))
                    continue;
                if (const std::vector<std::size_t> blocks = blocksOf(path); !blocks.empty())
                    run.page(path, false, blocks);
            }
            return;
        }
        TFindFile ff;
        ff.SetFileAttr({TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
        ff.SetFileMask("*");
        ff.SetPath(job.startDir);
        ff.SetStop(options.stop);
        ff.SetExcludes(&excludes);
        // Only names some block takes become entries: a site holds many
        // other files.
        ff.SetNameFilter([&](std::string_view name) {
            return std::any_of(masks.begin(), masks.end(), [&](const std::vector<plat::WildcardMask>& block) {
                return std::any_of(block.begin(), block.end(),
                                   [&](const plat::WildcardMask& mask) { return mask.matches(name); });
            });
        });
        const std::vector<FoundEntry> found = ff.Search();
        if (!run.stopped())
            run.entries(found, blocksOf);
    });
    for (std::size_t i = 0; i < splice.blocks.size(); ++i)
        result.pagesWithMarkers[i] = splice.blocks[i].pagesWithMarkers;
    return result;
}

} // namespace sw
