// The writing half of a run, on threads of its own. While the run reads and
// splices the next pages, the writer puts the finished ones out to nameless
// files and gathers them in batches; the committer commits one batch while
// the next is written: one sync for the batch, the renames in order, one
// sync per folder touched. The sync waits for the disk, so the disk works
// while both cores go on with the pages after it. Reapers close the old
// files of committed pages, which frees their blocks and can wait for the
// disk too. A page's lines are held until its batch is committed, so every
// line reaches the view in the order the run made it, and a page that could
// not be replaced gets its problem line in its own place instead of a Files
// changed line.
//
// The run talks to the writer as to its view; the writer passes everything
// on to the real view, one call at a time. A modal message first waits until
// everything before it is written and shown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "core/runlog.h"
#include "engine/splice.h"

namespace sw {

struct BatchLimits {
    std::size_t pages = 256;             // pages a batch holds at most
    std::size_t bytes = 64u << 20;       // bytes written but not yet synced
    std::size_t queuedBytes = 64u << 20; // bytes spliced but not yet written
};

class RunWriter : public RunLog, public PageSink {
public:
    explicit RunWriter(RunLog& target, BatchLimits limits = {});
    // Abandons what is still pending (after an error): such pages stay as
    // they were. Call finish() on every normal path.
    ~RunWriter() override;
    RunWriter(const RunWriter&) = delete;
    RunWriter& operator=(const RunWriter&) = delete;

    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;
    void problem(const Problem& p) override;
    void pageWouldChange(const std::string& path, std::string_view before, std::string_view after) override;
    void progress(const RunSummary& soFar) override;

    PageOutcome replace(PendingPage page, RunLog& view) override;
    bool flushPending() override;
    std::unique_ptr<std::string> buffer() override;

    // Commits everything pending and shows every held line; rethrows what
    // went wrong on the writer's thread.
    void finish();

    // Pages handed over as changed that could not be replaced after all.
    std::uint64_t failedPages() const;

private:
    enum class LineKind { ClearFilesChanged, ClearLog, FilesChanged, Log, Problem };
    struct Line {
        LineKind kind;
        Problem problem; // the text in problem.text; path and reason for problems
    };
    struct Drain {};
    using Item = std::variant<Line, PendingPage, Drain>;
    struct Held {
        Line line;
        std::size_t page = SIZE_MAX; // index into Batch::pages for a page's outcome
    };
    // Pages written and waiting for their commit, with every line the run
    // made since the batch before.
    struct Batch {
        std::vector<std::unique_ptr<PendingPage>> pages;
        std::vector<Held> lines;
        std::size_t bytes = 0;
        bool drain = false; // the run waits for this batch
        bool empty() const { return pages.empty() && lines.empty() && !drain; }
    };

    void enqueue(Item item, std::size_t bytes);
    void drain();
    void fail(std::exception_ptr error);
    void stopThreads();

    // the writer's thread
    void work();
    void handle(Line line);
    void handle(PendingPage page);
    void seal();

    // the committer's thread
    void commitWork();
    void commit(Batch& batch);

    // the reapers' threads
    void reapWork();

    void emit(Line& line);
    void emitLocked(Line& line); // with m_viewMutex held

    RunLog& m_target;
    BatchLimits m_limits;
    std::size_t m_maxQueued = 0; // spliced pages waiting for the writer
    std::mutex m_viewMutex; // one call at a time reaches the target

    std::mutex m_mutex; // guards what follows, up to m_pending
    std::condition_variable m_work;     // the writer waits here for items
    std::condition_variable m_progress; // the run waits here for room or a drain
    std::condition_variable m_sealed;   // the committer waits here for a batch
    std::condition_variable m_taken;    // the writer waits here for room to seal
    bool m_writerWaiting = false, m_runWaiting = false;
    std::deque<std::pair<Item, std::size_t>> m_queue;
    std::size_t m_queuedBytes = 0;
    std::deque<Batch> m_batches; // sealed, not yet taken by the committer
    bool m_committing = false;   // the committer holds a batch
    // Committed pages whose old files are still open: closing one frees its
    // blocks, which can wait for the disk (a discard on some mounts), so the
    // reapers do it, several at once. A lock of their own keeps them out of
    // the run's and the writer's way.
    std::mutex m_spentMutex;
    std::deque<std::unique_ptr<PendingPage>> m_spent;
    std::condition_variable m_spentReady; // the reapers wait here
    std::condition_variable m_spentRoom;  // the committer waits here
    bool m_committerGone = false;
    std::uint64_t m_drainsAsked = 0, m_drainsDone = 0;
    bool m_quit = false;
    std::exception_ptr m_error;
    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::size_t> m_pending{0}; // pages handed over and not yet committed

    Batch m_open; // the writer's own: the batch it is filling

    // Buffers of pages written, for the pages the run reads next: a fresh
    // one costs its allocation and the faults of touching it.
    std::mutex m_spareMutex;
    std::vector<std::unique_ptr<std::string>> m_spare;

    std::thread m_writer, m_committer;
    std::vector<std::thread> m_reapers;
};

} // namespace sw
