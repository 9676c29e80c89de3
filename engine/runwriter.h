// The writing half of a run, on a thread of its own: while the run reads
// and splices the next pages, the writer puts the finished ones out to
// nameless files, and commits them in batches: one sync for the batch, the
// renames in order, one sync per folder touched. A page's lines are held
// until its batch is committed, so every line reaches the view in the order
// the run made it, and a page that could not be replaced gets its problem
// line in its own place instead of a Files changed line.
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

#include "runview.h"
#include "splice.h"

namespace sw {

struct BatchLimits {
    std::size_t pages = 256;             // pages a batch holds at most
    std::size_t bytes = 64u << 20;       // bytes written but not yet synced
    std::size_t queuedBytes = 64u << 20; // bytes spliced but not yet written
};

class RunWriter : public RunView, public PageSink {
public:
    explicit RunWriter(RunView& target, BatchLimits limits = {});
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

    PageOutcome replace(PendingPage page, RunView& view) override;
    bool flushPending() override;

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

    void enqueue(Item item, std::size_t bytes);
    void drain();
    void work();
    void handle(Line line);
    void handle(PendingPage page);
    void commitBatch();
    void emit(Line& line);
    void emitLocked(Line& line); // with m_viewMutex held
    void emitHeld();

    RunView& m_target;
    BatchLimits m_limits;
    std::size_t m_maxQueued = 0; // spliced pages waiting for the writer
    std::mutex m_viewMutex; // one call at a time reaches the target

    std::mutex m_mutex;
    std::condition_variable m_work;     // the writer waits here for items
    std::condition_variable m_progress; // the run waits here for room or a drain
    bool m_writerWaiting = false, m_runWaiting = false;
    std::deque<std::pair<Item, std::size_t>> m_queue;
    std::size_t m_queuedBytes = 0;
    std::uint64_t m_drainsAsked = 0, m_drainsDone = 0;
    bool m_quit = false;
    std::exception_ptr m_error;
    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::size_t> m_pending{0}; // pages handed over and not yet committed

    // The writer thread's own.
    struct Held {
        Line line;
        std::size_t page = SIZE_MAX; // index into m_batch for a page's outcome
    };
    std::vector<std::unique_ptr<PendingPage>> m_batch;
    std::vector<Held> m_held;
    std::size_t m_batchBytes = 0;

    std::thread m_thread;
};

} // namespace sw
