#include "engine/undo.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "engine/journal.h"
#include "engine/pagecommitter.h"
#include "engine/pagedigest.h"
#include "engine/splice.h"
#include "os/folderhandle.h"
#include "os/oserror.h"
#include "os/paths.h"
#include "os/runlock.h"

namespace sw {

namespace {

// Pages put back at once: one sync and one journal sync for them all.
constexpr std::size_t kUndoBatch = 64;

struct PageUndo {
    std::string path;
    // The pointers reach into the JournalRun that was grouped, so that run must outlive this and
    // its entries must not move.
    std::vector<const JournalEntry*> entries; // in the run's order
};

// The run's pages in the order it first met them, with their records (a
// page met twice, or tried again, has several).
std::vector<PageUndo> pagesInOrder(const JournalRun& run)
{
    std::vector<PageUndo> pages;
    std::map<std::string_view, std::size_t> index;
    for (const JournalEntry& e : run.entries) {
        // pages.size() is the slot a new path will get, as it is taken before the push_back. Paths
        // A, B, A give slots 0, 1, 0, so A ends with two records and B with one.
        auto [it, fresh] = index.try_emplace(e.path, pages.size());
        if (fresh)
            pages.push_back({e.path, {}});
        pages[it->second].entries.push_back(&e);
    }
    return pages;
}

class Undo {
public:
    Undo(RunLog& view, RunSummary& summary, RunJournal& journal, const plat::PageScope& scope)
        : m_view(view), m_summary(summary), m_files(&journal), m_scope(scope)
    {
    }

    void page(const PageUndo& undo)
    {
        ++m_summary.checked;
        m_view.addLog(undo.path);
        if (std::any_of(undo.entries.begin(), undo.entries.end(), [](const JournalEntry* e) { return !e->kept; }))
            return problem(undo.path, kLogUndoTooLarge, {});

        auto page = std::make_unique<PendingPage>();
        page->path = undo.path;
        page->file = std::make_unique<plat::PageFile>();
        page->bytes = std::make_unique<std::string>();
        if (!page->file->open(undo.path, m_scope)) {
            const int err = page->file->osError();
            if (err == ENOENT)
                return problem(undo.path, kLogUndoPageGone, {});
            if (err == plat::kPageNotRegular)
                return problem(undo.path, kLogNotRegularFile, {});
            if (err == plat::kPageLinkOutside)
                return problem(undo.path, kLogLinkOutside1 + page->file->target() + kLogLinkOutside2, {});
            return problem(undo.path, kMsgCannotRead, plat::osErrorText(err));
        }
        if (const int err = page->file->readAll(*page->bytes))
            return problem(undo.path, kMsgCannotRead, plat::osErrorText(err));

        // Back through the run's records, newest first. A record whose new
        // contents the page does not hold was never put in place.
        std::string contents = *page->bytes;
        DigestedContents digested(contents);
        bool undone = false;
        for (auto it = undo.entries.rbegin(); it != undo.entries.rend(); ++it) {
            if (!digested.matches((*it)->afterHash))
                continue;
            std::optional<std::string> before = contentsBefore(**it, contents);
            if (!before)
                break; // a record that does not fit the page it matched: taken as changed
            contents = std::move(*before);
            undone = true;
            // Only an earlier record of the same page needs the digest of
            // what this one replaced, which it makes when it asks.
            digested.reset(contents);
        }
        if (!undone) {
            // Still as it was before the run: that run never replaced it.
            if (std::any_of(undo.entries.begin(), undo.entries.end(),
                            [&](const JournalEntry* e) { return holdsOldContents(*e, contents); })) {
                ++m_summary.upToDate;
                return;
            }
            return problem(undo.path, kLogUndoPageChanged, {});
        }
        if (!page->file->lockForReplace())
            return problem(undo.path, std::string(kMsgCannotChange1) + undo.path + kMsgCannotChange2,
                           plat::osErrorText(page->file->osError()));
        page->scratch.push_back(std::move(contents));
        page->pieces.push_back(page->scratch.back());
        plat::WriteResult written = m_files.prepare(*page);
        if (written.ok())
            written = m_files.write(*page);
        if (!written.ok())
            return problem(undo.path, writeFailedLine(written.reason()), written.reason());
        m_batch.push_back(std::move(page));
        if (m_batch.size() >= kUndoBatch)
            commit();
    }

    // Puts the pages held so far back.
    void commit()
    {
        if (m_batch.empty())
            return;
        std::vector<PendingPage*> pages;
        for (const auto& page : m_batch)
            pages.push_back(page.get());
        // results[i] belongs to pages[i]; both follow the order of m_batch, whose pages must stay
        // alive until the reports below are done.
        std::vector<PageResult> results(pages.size());
        std::vector<UnsyncedFolder> unsynced;
        m_files.commit(pages, results, unsynced);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!results[i].problem.empty()) {
                problem(pages[i]->path, results[i].problem, results[i].reason);
                continue;
            }
            ++m_summary.changed;
            m_view.addFilesChanged(pages[i]->path);
            // Such a page counts twice, once as changed and once as a problem.
            if (results[i].lateChangeLost)
                problem(pages[i]->path, kLogLateChangeLost, {});
        }
        for (const UnsyncedFolder& folder : unsynced)
            problem(folder.folder, folderNotSyncedLine(folder.reason), folder.reason);
        m_batch.clear();
        m_view.batchShown();
    }

private:
    void problem(const std::string& path, const std::string& text, const std::string& reason)
    {
        ++m_summary.problems;
        m_view.problem({path, text, reason, false});
    }

    RunLog& m_view;
    RunSummary& m_summary;
    PageFileCommitter m_files;
    plat::PageScope m_scope;
    std::vector<std::unique_ptr<PendingPage>> m_batch;
};

} // namespace

std::optional<std::size_t> PagesToUndo(const std::string& stateFolder, const std::string& startDir)
{
    if (const std::optional<JournalRun> run = lastJournalRun(stateFolder, startDir))
        return pagesOf(*run);
    return std::nullopt;
}

RunSummary UndoLastRun(const std::string& startDir, RunLog& view, const RunOptions& options)
{
    view.clearFilesChanged();
    view.clearLog();
    RunSummary summary;
    summary.maskIndex = summary.maskCount = 1;
    if (!plat::directoryExists(startDir)) {
        ++summary.problems;
        view.problem({startDir, kMsgStartDirNotFound + startDir, {}, true});
        return summary;
    }
    plat::RunLock lock;
    if (!takeRunLock(lock, startDir, view, options, summary)) {
        if (summary.stopped)
            view.addLog(kLogRunStopped);
        return summary;
    }
    // Looked up after the lock is held, so a run that was being waited for is the one found, and
    // before the undo's own journal is begun, so the undo does not find itself.
    const std::optional<JournalRun> last = lastJournalRun(options.journalFolder.value_or(std::string()), startDir);
    if (!last) {
        ++summary.problems;
        view.problem({startDir, kMsgNothingToUndo + startDir, {}, true});
        return summary;
    }
    RunJournal journal(options.journalFolder.value_or(std::string()), startDir);
    // Held open for the whole undo, as a run holds it: no link swapped in
    // on the way takes it outside the folder.
    plat::FolderHandle start;
    (void)start.openStart(startDir);
    Undo undo(view, summary, journal, {.start = &start, .followLinksOutside = options.followLinksOutside});
    for (const PageUndo& page : pagesInOrder(*last)) {
        // No further page is started, but those already held are still put back by the commit()
        // after the loop. Stopped after 70 prepared pages, 64 have been committed already and the
        // last 6 follow there.
        if (options.stop && options.stop->load()) {
            summary.stopped = true;
            break;
        }
        undo.page(page);
        view.progress(summary);
    }
    undo.commit();
    if (summary.stopped)
        view.addLog(kLogRunStopped);
    view.progress(summary);
    return summary;
}

} // namespace sw
