// The writing half of a run, on threads of its own. While the run reads and
// splices the next pages, the writer puts the finished ones out to nameless
// files and gathers them in batches; the committer commits one batch while
// the next is written: one sync for the batch, the renames in order, one
// sync per folder touched (PageCommitter). The sync waits for the disk, so
// the disk works while both cores go on with the pages after it. Reapers
// close the old files of committed pages, which frees their blocks and can
// wait for the disk too. A page's lines are held until its batch is
// committed (OrderedLog), so every line reaches the view in the order the
// run made it, and a page that could not be replaced gets its problem line
// in its own place instead of a Files changed line.
//
// Calling sequence (the run's thread):
//   PageFileCommitter files;
//   BatchPipeline pipeline(view, files);
//   ... ProcessFile(path, job, pipeline, insert, options, pipeline) ...
//   pipeline.finish();   // on every path that goes on; rethrows a worker's error
//   pipeline.failedPages();
// The run talks to the pipeline as to its view and its page sink; the
// pipeline passes everything on to the real view, one call at a time.
//
// Threads, and where each one waits:
//   the run        makes each page ready as it hands it over
//                  (PageCommitter::makeReady: pieces, undo record), while its
//                  bytes, just read, are still in this core's cache; queues
//                  lines and pages for the writer; waits while the queue is
//                  full (64 items, fewer where a batch holds fewer pages, or
//                  BatchLimits::queuedBytes of the pages' memory together
//                  with the pages the writer took and has not written yet),
//                  and for a drain. Frees the pages done with, which it made.
//   the writer     takes the whole queue at once; in the queue's order
//                  records and writes each page's replacement
//                  (PageCommitter::prepare, write), so every file is written
//                  in the run's order; holds the lines with the batch it
//                  fills, or shows them at once when nothing is held
//                  anywhere. It seals the batch when it is full, at a
//                  drain, when the queue held no page, and when nothing
//                  came for a while. Waits for the queue, and before it
//                  seals a batch of pages while another one waits sealed:
//                  at most three batches of pages are in flight (filling,
//                  sealed, committing).
//   the committer  takes the sealed batches in order, commits their pages
//                  (PageCommitter::commit), shows their settled lines
//                  (OrderedLog) and hands the pages to the reapers. Waits
//                  for a sealed batch, and while the reapers hold more than
//                  a batch of old files.
//   the reapers    close old files, several at once; they outlive the
//                  committer and end when no old file is left.
// Every thread, its work done, waits for its turn to end: one ends at a
// time (see stopThreads).
//
// A drain (flushPending, showMessage, a modal problem, pageWouldChange,
// finish) queues a mark and waits until the batch that holds it is
// committed and its lines shown: every page handed over before it is in
// place (or left as it was and let go) and every line before it is on view,
// so the run can open such a page again.
//
// A stop: destroying the pipeline without finish() drops what is queued or
// sealed and ends the threads once the batch in hand is committed. The
// dropped pages are not listed, and stay as they were: the page file puts
// a replacement in place only at its commit.
//
// Errors: a page that cannot be written or committed gets its problem line
// and the run goes on. Any other exception on the writer's or the
// committer's thread is kept (the first one), ends every wait, and is
// rethrown to the run by its next call that queues or drains, and by
// finish(); what was not yet committed then stays as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/runlog.h"
#include "engine/orderedlog.h"
#include "engine/pagecommitter.h"
#include "engine/splice.h"

namespace sw {

struct BatchLimits {
    std::size_t pages = 256;             // pages a batch holds at most
    std::size_t bytes = 64u << 20;       // bytes written but not yet synced
    std::size_t queuedBytes = 64u << 20; // bytes of pages held in memory, queued or not yet written
};

class BatchPipeline : public RunLog, public PageSink {
public:
    BatchPipeline(RunLog& target, PageCommitter& committer, BatchLimits limits = {});
    // Without finish(), a stop (see above): what is still pending is
    // dropped. Call finish() on every normal path.
    ~BatchPipeline() override;
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;
    void problem(const Problem& p) override;
    void pageWouldChange(const std::string& path, std::string_view before, std::string_view after) override;
    void largePageWouldChange(const std::string& path) override;
    void progress(const RunSummary& soFar) override;

    PageOutcome replace(PendingPage page, RunLog& view) override;
    bool flushPending() override;
    std::unique_ptr<std::string> buffer() override;
    std::vector<std::string> takeChangedPages() override;
    void retryFailed() override;

    // Commits everything pending, shows every held line and ends the
    // threads; rethrows what went wrong on the writer's or the committer's
    // thread once they have ended. No thread calls the view after it.
    void finish();

    // Pages handed over as changed that could not be replaced after all.
    std::uint64_t failedPages() const;

private:
    struct Drain {};
    using Item = std::variant<LogLine, PendingPage, Drain>;
    struct Queued {
        Item item;
        std::size_t bytes = 0; // held against the queue's bound
        // What making the page ready threw, for the writer to meet in the
        // page's place.
        std::exception_ptr failure;
    };
    // Pages written and waiting for their commit, with every line the run
    // made since the batch before.
    struct Batch {
        std::vector<std::unique_ptr<PendingPage>> pages;
        HeldLines lines;
        std::size_t bytes = 0;
        bool drain = false; // the run waits for this batch
        bool empty() const { return pages.empty() && lines.empty() && !drain; }
    };

    void enqueue(Item item, std::size_t bytes, std::exception_ptr failure = nullptr);
    void drain();
    void fail(std::exception_ptr error);
    void stopThreads();
    void waitToEnd(int turn); // on each thread, its work done

    // the writer's thread
    void work();
    void handle(LogLine line);
    void releaseQueued(std::size_t bytes); // written: no longer held against the queue's bound
    void handle(PendingPage page, std::exception_ptr failure);
    void keepBuffer(PendingPage& page);
    void lendScratch(PendingPage& page);   // on the run's thread
    void returnScratch(PendingPage& page); // the same, once the page is ready
    // Under m_spareMutex: a spare taken (there is one), or a buffer kept as
    // one when the spares have room for it (it is left empty then).
    std::string takeSpare();
    void keepSpare(std::string& buffer);
    void seal();

    // the committer's thread
    void commitWork();
    void commit(Batch& batch);
    void handBackChanged(const Batch& batch, std::span<PageResult> results);

    // the reapers' threads
    void reapWork();

    OrderedLog m_log;
    PageCommitter& m_committer;
    BatchLimits m_limits;
    std::size_t m_maxQueued = 0; // lines and pages waiting for the writer

    std::mutex m_mutex;                     // guards what follows, up to m_spentMutex
    std::condition_variable m_writerWake;   // the writer waits here for items, or room to seal
    std::condition_variable m_runWake;      // the run waits here for room or a drain
    std::condition_variable m_sealed;       // the committer waits here for a batch
    bool m_writerWaiting = false, m_runWaiting = false;
    std::deque<Queued> m_queue;
    std::size_t m_queuedBytes = 0;
    std::deque<Batch> m_batches; // sealed, not yet taken by the committer
    bool m_committing = false;   // the committer holds a batch
    std::uint64_t m_drainsAsked = 0, m_drainsDone = 0;
    bool m_quit = false;
    std::exception_ptr m_error;

    // Committed pages whose old files are still open: closing one frees its
    // blocks, which can wait for the disk (a discard on some mounts), so the
    // reapers do it, several at once. A lock of their own keeps them out of
    // the run's and the writer's way.
    std::mutex m_spentMutex;
    std::deque<std::unique_ptr<PendingPage>> m_spent;
    std::vector<std::unique_ptr<PendingPage>> m_closed; // their files closed, for the run's thread to free
    std::condition_variable m_spentReady; // the reapers wait here
    std::condition_variable m_spentRoom;  // the committer waits here
    bool m_committerGone = false;

    // Pages that changed between their read and their commit, for the run
    // to try again (kPageTries in all, counted by path).
    std::mutex m_changedMutex;
    std::vector<std::string> m_changed;
    std::unordered_map<std::string, int> m_tries;
    std::atomic<bool> m_anyChanged{false};
    std::atomic<bool> m_anyTried{false}; // any page handed back in this run

    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::size_t> m_pending{0}; // pages handed over and not yet committed

    Batch m_open; // the writer's own: the batch it is filling

    // Buffers of pages written, for the pages the run reads next: a fresh
    // one costs its allocation and the faults of touching it.
    std::mutex m_spareMutex;
    std::vector<std::string> m_spare;
    std::size_t m_spareBytes = 0;   // their capacity together
    std::size_t m_spareLargest = 0; // the capacity they are grown to

    // Whose turn it is to end: the writer's (0), the committer's (1), then
    // the reapers' in turn.
    std::mutex m_endMutex;
    std::condition_variable m_endWake;
    int m_endTurn = -1;

    std::thread m_writer, m_committerThread;
    std::vector<std::thread> m_reapers;
};

} // namespace sw
