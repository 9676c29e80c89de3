#include "engine/pagecommitter.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "os/oserror.h"
#include "engine/replace/pagefile.h"

namespace sw {

namespace {

// The one sync of a batch: empty, or the reason it failed (every page of the
// batch is then left as it was).
std::string syncBatch(std::span<PendingPage* const> pages)
{
    std::vector<plat::PageFile*> files;
    files.reserve(pages.size());
    for (PendingPage* page : pages)
        files.push_back(page->file.get());
    if (const plat::WriteResult synced = plat::syncReplacements(files); !synced.ok())
        return synced.reason();
    return {};
}

// A page left as it was is let go now, not by a reaper later: the run may
// open it again as soon as its batch is done.
PageResult leaveAlone(plat::PageFile& file, PageResult why)
{
    file.abandon();
    return why;
}

// The rename of one page, after its check that nobody changed it.
PageResult putInPlace(plat::PageFile& file)
{
    const plat::WriteResult committed = file.commit();
    if (committed.ok())
        return {};
    if (committed.kind() == plat::WriteResult::Kind::PageChanged)
        return leaveAlone(file, {kLogPageChanged, {}, false, true});
    return leaveAlone(file, {writeFailedLine(committed.reason()), committed.reason()});
}

// What another program appended to the old page at the last moment goes to
// the new one; true when a change of another kind was lost.
bool lateChangeLost(plat::PageFile& file) { return file.release() == plat::PageFile::LateWrites::Lost; }

void syncFolders(const std::set<std::string>& folders, std::vector<UnsyncedFolder>& unsynced)
{
    for (const std::string& folder : folders)
        if (const int err = plat::syncFolder(folder))
            unsynced.push_back({folder, plat::osErrorText(err)});
}

} // namespace

void PageFileCommitter::makeReady(PendingPage& page)
{
    if (!m_journal || page.stream || page.record) {
        page.makePieces();
        return;
    }
    // The old bytes must stay as they were read for their record: the
    // lines are brought to CR LF beside them, not where they lie.
    page.inPlace = false;
    page.makePieces();
    page.record = journalChange(*page.bytes, page.pieces, page.breaksConverted(), page.lfOnlyEnds);
}

plat::WriteResult PageFileCommitter::prepare(PendingPage& page)
{
    if (!m_journal) {
        page.makePieces();
        return {};
    }
    // A page too large to hold is not kept: undo names it. The record is
    // appended beside the writes that follow; commit() meets its fate.
    if (page.stream) {
        page.journalTicket = m_journal->queueTooLarge(page.path);
        return {};
    }
    makeReady(page);
    page.journalTicket = m_journal->queue(page.path, *page.record);
    return {};
}

plat::WriteResult PageFileCommitter::write(PendingPage& page)
{
    if (page.stream)
        return page.file->streamReplacement(page.stream, false);
    return page.file->writeReplacement(page.pieces, false);
}

void PageFileCommitter::commit(std::span<PendingPage* const> pages, std::span<PageResult> results,
                               std::vector<UnsyncedFolder>& unsynced)
{
    // The batch's records are appended while its pages sync.
    if (m_journal)
        m_journal->hurry();
    std::string batchFailure = syncBatch(pages);
    // Every page's record is appended, or the page stays as it was: no page
    // is replaced without its way back.
    std::vector<std::string> notKept(pages.size());
    if (m_journal) {
        std::vector<RunJournal::Ticket> tickets;
        for (const PendingPage* page : pages)
            if (page->journalTicket != 0)
                tickets.push_back(page->journalTicket);
        const std::vector<plat::WriteResult> kept = m_journal->results(tickets);
        for (std::size_t i = 0, k = 0; i < pages.size(); ++i)
            if (pages[i]->journalTicket != 0)
                if (const plat::WriteResult& result = kept[k++]; !result.ok())
                    notKept[i] = result.reason();
    }
    if (batchFailure.empty() && m_journal)
        if (const plat::WriteResult kept = m_journal->sync(); !kept.ok())
            batchFailure = kept.reason();
    std::set<std::string> folders;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        plat::PageFile& file = *pages[i]->file;
        const std::string& failure = batchFailure.empty() ? notKept[i] : batchFailure;
        results[i] = failure.empty() ? putInPlace(file) : leaveAlone(file, {writeFailedLine(failure), failure});
        if (results[i].problem.empty() && !file.changedFolder().empty())
            folders.insert(file.changedFolder());
    }
    // The renames survive a power loss once their folders are synced.
    // Meanwhile what another program appended to an old page at the last
    // moment has landed, and goes to the new one. A program that is busy
    // with a page may have opened the old file just before the rename and
    // write a moment later: such a page is watched a while first. Only
    // pages that changed earlier in the run pay for that.
    if (std::any_of(pages.begin(), pages.end(), [](const PendingPage* page) { return page->busy; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPageSettleMs));
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (results[i].problem.empty())
            results[i].lateChangeLost = lateChangeLost(*pages[i]->file);
    syncFolders(folders, unsynced);
}

} // namespace sw
