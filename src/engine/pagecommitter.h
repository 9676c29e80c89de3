// What the batch pipeline (batchpipeline.h) asks of the files: put a page's
// new contents out beside it, and later commit a whole batch of such pages
// at once. PageFileCommitter does it with plat::PageFile, in the order a
// batch must go for every page to survive a crash as its old or its new
// version: one sync of every replacement of the batch, then the renames in
// the batch's order, then one sync per folder whose entries changed. Tests
// give the pipeline one that needs no files.
//
// Error handling: a page that cannot be written or put in place is left as
// it was and gets a result that says why; the run goes on. Any other
// exception from write() or commit() ends the run.
#pragma once

#include <span>
#include <vector>

#include "engine/journal.h"
#include "engine/orderedlog.h"
#include "engine/splice.h"
#include "os/writeresult.h"

namespace sw {

class PageCommitter {
public:
    virtual ~PageCommitter() = default;

    // Before prepare(), on the run's thread as the page is handed over:
    // what the page's replacement needs of its bytes alone (its pieces, its
    // undo record). It touches no file, so the order of every write stays
    // the writer's.
    virtual void makeReady(PendingPage& page) { page.makePieces(); }

    // On the writer's thread, before write(): makes the page's pieces where
    // makeReady has not. A failure says why; the page is then left as it was.
    virtual plat::WriteResult prepare(PendingPage& page)
    {
        page.makePieces();
        return {};
    }

    // On the writer's thread: the page's new contents (its pieces) go out
    // beside it, not yet durable. A failure says why; the page is then as
    // it was.
    virtual plat::WriteResult write(PendingPage& page) = 0;

    // On the committer's thread: puts every page of a batch that write()
    // took in its place, in order. results[i] gets what became of pages[i];
    // a page left as it was is let go at once (the run may open it again as
    // soon as the batch is done). Folders whose renames could not be made
    // durable go to `unsynced`.
    virtual void commit(std::span<PendingPage* const> pages, std::span<PageResult> results,
                        std::vector<UnsyncedFolder>& unsynced) = 0;
};

// With a journal, every page's old contents are recorded as its pieces are
// made and queued for the journal as it is written; before the first rename
// of each batch every record of the batch is appended and the journal
// synced. A page whose record failed, and a batch whose journal cannot be
// made durable, are left as they were.
class PageFileCommitter : public PageCommitter {
public:
    explicit PageFileCommitter(RunJournal* journal = nullptr) : m_journal(journal) {}
    void setJournal(RunJournal* journal) { m_journal = journal; }

    void makeReady(PendingPage& page) override;
    plat::WriteResult prepare(PendingPage& page) override;
    plat::WriteResult write(PendingPage& page) override;
    void commit(std::span<PendingPage* const> pages, std::span<PageResult> results,
                std::vector<UnsyncedFolder>& unsynced) override;

private:
    RunJournal* m_journal;
};

} // namespace sw
