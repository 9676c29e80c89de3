#include "engine/batchpipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "os/oserror.h"

namespace sw {

namespace {

// A writer with nothing to do commits what it holds after this long, so the
// view keeps up with a slow run.
constexpr auto kQuietCommit = std::chrono::milliseconds(250);

// Old files closed at once.
constexpr int kReapers = 8;

// Pages (and lines) waiting for the writer at most.
constexpr std::size_t kQueuedPages = 64;

// Bytes of pages written that the writer lets go of at once.
constexpr std::size_t kReleaseBytes = 4u << 20;

// Page buffers kept for reuse: at most so many, of at most so many bytes
// together, and the largest kept. A page in flight holds a buffer or three
// (its bytes, and the stretches brought to CR LF beside them), so a few
// dozen would run out while a batch is written, and every page then takes
// and frees buffers of its size, the costliest kind to the allocator.
constexpr std::size_t kSpares = 512;
constexpr std::size_t kSpareTotal = 16u << 20;
constexpr std::size_t kSpareBytes = 1u << 20;

LogLine line(LogLine::Kind kind, std::string text = {})
{
    return LogLine{kind, {{}, std::move(text), {}, false}};
}

} // namespace

BatchPipeline::BatchPipeline(RunLog& target, PageCommitter& committer, BatchLimits limits)
    : m_log(target), m_committer(committer), m_limits(limits)
{
    // A queued page holds its page open; a page of a batch its page and its
    // replacement (and, for a moment, a copy); a spent page its old file.
    // The queue, three batches (filling, sealed, committing) and two spent
    // ones are in flight at most. Stay within the process's limit, with
    // room for everything else.
    const std::size_t wanted = 10 * m_limits.pages + 64;
    const std::size_t allowed = plat::raiseOpenFileLimit(wanted);
    if (allowed < wanted)
        m_limits.pages = std::max<std::size_t>(1, (allowed - std::min<std::size_t>(allowed, 64)) / 10);
    // The writer takes the whole queue at once, so a short one keeps it
    // busy; each queued page holds its buffers (grown to the largest
    // spare's size, see keepBuffer), and a long queue of them would hold
    // several times the memory of its pages.
    m_maxQueued = std::min<std::size_t>(m_limits.pages, kQueuedPages);
    // Each thread, its work done, waits for its turn to end (stopThreads).
    for (int i = 0; i < kReapers; ++i)
        m_reapers.emplace_back([this, i] {
            reapWork();
            waitToEnd(2 + i);
        });
    m_committerThread = std::thread([this] {
        commitWork();
        waitToEnd(1);
    });
    m_writer = std::thread([this] {
        work();
        waitToEnd(0);
    });
}

BatchPipeline::~BatchPipeline()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        // Pages not yet committed stay as they were.
        m_queue.clear();
        m_batches.clear();
    }
    stopThreads();
}

void BatchPipeline::stopThreads()
{
    m_writerWake.notify_all();
    m_sealed.notify_all();
    // One thread ends at a time, in the order they wait in: under Wine,
    // several threads ending at once were seen to hang for good in the
    // thread library's own exit path, all of them waiting on its lock.
    int turn = 0;
    auto end = [&](std::thread& thread) {
        {
            std::lock_guard lock(m_endMutex);
            m_endTurn = turn++;
        }
        m_endWake.notify_all();
        if (thread.joinable())
            thread.join();
    };
    end(m_writer);
    end(m_committerThread);
    for (std::thread& reaper : m_reapers)
        end(reaper);
}

void BatchPipeline::waitToEnd(int turn)
{
    std::unique_lock lock(m_endMutex);
    m_endWake.wait(lock, [&] { return m_endTurn >= turn; });
}

void BatchPipeline::fail(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = error;
    }
    m_runWake.notify_all();
    m_writerWake.notify_all();
    m_sealed.notify_all();
}

void BatchPipeline::enqueue(Item item, std::size_t bytes, std::exception_ptr failure)
{
    {
        // The pages done with are freed here, on the run's thread, which
        // made most of their memory: freed on another thread, each piece
        // takes the lock of this thread's arena, which this thread wants
        // for its next page. Never waited for: they wait for the next page.
        std::vector<std::unique_ptr<PendingPage>> closed;
        if (std::unique_lock spent(m_spentMutex, std::try_to_lock); spent)
            closed.swap(m_closed);
    }
    std::unique_lock lock(m_mutex);
    auto room = [&] {
        return m_error || m_queue.empty() ||
               (m_queue.size() < m_maxQueued && m_queuedBytes + bytes <= m_limits.queuedBytes);
    };
    if (!room()) {
        m_runWaiting = true;
        m_runWake.wait(lock, room);
        m_runWaiting = false;
    }
    if (m_error)
        std::rethrow_exception(m_error);
    m_queue.push_back({std::move(item), bytes, std::move(failure)});
    m_queuedBytes += bytes;
    // Waking the writer for every line would cost more than the line.
    if (m_writerWaiting)
        m_writerWake.notify_one();
}

void BatchPipeline::drain()
{
    std::unique_lock lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
    const std::uint64_t ticket = ++m_drainsAsked;
    m_queue.push_back({Drain{}, 0, nullptr});
    m_writerWake.notify_one();
    m_runWaiting = true;
    m_runWake.wait(lock, [&] { return m_error || m_drainsDone >= ticket; });
    m_runWaiting = false;
    if (m_error)
        std::rethrow_exception(m_error);
}

void BatchPipeline::finish()
{
    try {
        drain();
    } catch (...) {
        // The threads end before the error goes on: none of them calls the
        // view once finish() is over. What was not committed stays as it was.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_batches.clear();
    }
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    stopThreads();
    // Pages handed back that the run did not try again were not replaced.
    m_failed += m_changed.size();
    // Every thread is gone: nothing else touches the error now.
    if (m_error)
        std::rethrow_exception(m_error);
}

std::uint64_t BatchPipeline::failedPages() const { return m_failed; }

// ---- the run's side ----------------------------------------------------------

void BatchPipeline::clearFilesChanged() { enqueue(line(LogLine::Kind::ClearFilesChanged), 0); }
void BatchPipeline::clearLog() { enqueue(line(LogLine::Kind::ClearLog), 0); }
void BatchPipeline::addFilesChanged(const std::string& text) { enqueue(line(LogLine::Kind::FilesChanged, text), 0); }
void BatchPipeline::addLog(const std::string& text) { enqueue(line(LogLine::Kind::Log, text), 0); }

void BatchPipeline::showMessage(const std::string& text)
{
    drain();
    m_log.call([&](RunLog& view) { view.showMessage(text); });
}

void BatchPipeline::problem(const Problem& p)
{
    if (!p.modal) {
        enqueue(LogLine{LogLine::Kind::Problem, p}, 0);
        return;
    }
    drain();
    m_log.call([&](RunLog& view) { view.problem(p); });
}

void BatchPipeline::pageWouldChange(const std::string& path, std::string_view before, std::string_view after)
{
    drain();
    m_log.call([&](RunLog& view) { view.pageWouldChange(path, before, after); });
}

void BatchPipeline::largePageWouldChange(const std::string& path)
{
    drain();
    m_log.call([&](RunLog& view) { view.largePageWouldChange(path); });
}

void BatchPipeline::progress(const RunSummary& soFar)
{
    RunSummary shown = soFar;
    const std::uint64_t failed = m_failed;
    shown.changed -= std::min(shown.changed, failed);
    shown.problems += failed;
    // Counts come again with the next page: never wait for them.
    m_log.progress(shown);
    // Outside the log's lock: pages committed meanwhile are still shown.
    m_log.betweenPages(shown);
}

bool BatchPipeline::flushPending()
{
    if (m_pending == 0)
        return false;
    drain();
    return true;
}

std::unique_ptr<std::string> BatchPipeline::buffer()
{
    auto bytes = std::make_unique<std::string>();
    std::lock_guard lock(m_spareMutex);
    if (!m_spare.empty())
        *bytes = takeSpare();
    return bytes;
}

std::string BatchPipeline::takeSpare()
{
    std::string buffer = std::move(m_spare.back());
    m_spare.pop_back();
    m_spareBytes -= buffer.capacity();
    return buffer;
}

void BatchPipeline::keepSpare(std::string& buffer)
{
    if (m_spare.size() >= kSpares || buffer.capacity() > kSpareBytes)
        return;
    // Grown to the largest kept, so that a page read into one never has to
    // move to a larger one (an allocation and a free of its size, the
    // costliest kind): once, while the first pages go by. One that holds no
    // memory of its own is grown too, on the writer's thread: the run's
    // need not allocate it later.
    m_spareLargest = std::max(m_spareLargest, buffer.capacity());
    if (m_spareBytes + m_spareLargest > kSpareTotal)
        return;
    buffer.clear();
    buffer.reserve(m_spareLargest);
    m_spareBytes += buffer.capacity();
    m_spare.push_back(std::move(buffer));
    buffer = std::string();
}

PageOutcome BatchPipeline::replace(PendingPage page, RunLog& /*view*/)
{
    if (m_anyTried) {
        std::lock_guard lock(m_changedMutex);
        page.busy = m_tries.contains(page.path);
    }
    // Made ready here, not by the writer: the page's bytes were read on
    // this thread a moment ago and are still in its core's cache, so the
    // line breaks and the undo record cost a fraction of what they cost on
    // another core. What it throws goes to the writer, which meets it in
    // the page's place.
    std::exception_ptr failure;
    try {
        lendScratch(page);
        m_committer.makeReady(page);
        returnScratch(page);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::size_t bytes = page.heldBytes();
    ++m_pending;
    enqueue(std::move(page), bytes, std::move(failure));
    return PageOutcome::Changed;
}

std::vector<std::string> BatchPipeline::takeChangedPages()
{
    std::vector<std::string> pages;
    if (!m_anyChanged)
        return pages;
    std::lock_guard lock(m_changedMutex);
    pages.swap(m_changed);
    m_anyChanged = false;
    return pages;
}

void BatchPipeline::retryFailed() { ++m_failed; }

// ---- the writer's thread ------------------------------------------------------

void BatchPipeline::work()
{
    try {
        std::deque<Queued> items;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_queue.empty() && !m_quit && !m_error) {
                    m_writerWaiting = true;
                    const bool woken = m_writerWake.wait_for(lock, kQuietCommit,
                                                             [&] { return m_quit || m_error || !m_queue.empty(); });
                    m_writerWaiting = false;
                    if (!woken) {
                        lock.unlock();
                        seal();
                        continue;
                    }
                }
                if (m_error || (m_queue.empty() && m_quit))
                    return;
                // Everything queued at once: one wake-up serves many pages.
                // Their bytes count against the queue's bound until they are
                // written, so that the pages held here and those queued
                // meanwhile stay within it together.
                items.swap(m_queue);
                if (m_runWaiting)
                    m_runWake.notify_all(); // room for the run
            }
            std::size_t written = 0; // bytes of pages written, not yet let go of
            for (Queued& queued : items) {
                Item& item = queued.item;
                if (auto* held = std::get_if<LogLine>(&item)) {
                    handle(std::move(*held));
                } else if (auto* page = std::get_if<PendingPage>(&item)) {
                    handle(std::move(*page), queued.failure);
                    written += queued.bytes;
                    // A lock per small page would cost more than the bound
                    // gains.
                    if (written >= kReleaseBytes) {
                        releaseQueued(written);
                        written = 0;
                    }
                } else {
                    m_open.drain = true;
                    seal();
                }
            }
            items.clear();
            releaseQueued(written);
            // Lines of pages that need no writing go out now.
            if (m_open.pages.empty())
                seal();
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void BatchPipeline::releaseQueued(std::size_t bytes)
{
    if (bytes == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_queuedBytes -= std::min(m_queuedBytes, bytes);
    if (m_runWaiting)
        m_runWake.notify_all();
}

void BatchPipeline::handle(LogLine held)
{
    if (m_open.empty()) {
        // Nothing before it is held anywhere: straight to the view. Only
        // this thread seals batches, so the committer stays idle meanwhile.
        std::unique_lock lock(m_mutex);
        if (m_batches.empty() && !m_committing) {
            lock.unlock();
            m_log.show(held);
            return;
        }
    }
    m_open.lines.add(std::move(held));
}

void BatchPipeline::handle(PendingPage page, std::exception_ptr failure)
{
    auto held = std::make_unique<PendingPage>(std::move(page));
    auto leftAlone = [&](std::string text, std::string reason) {
        ++m_failed;
        --m_pending;
        handle(LogLine{LogLine::Kind::Problem, {held->path, std::move(text), std::move(reason), false}});
    };
    plat::WriteResult written;
    try {
        if (failure)
            std::rethrow_exception(failure);
        written = m_committer.prepare(*held);
        if (written.ok())
            written = m_committer.write(*held);
    } catch (const std::bad_alloc&) {
        // A page too large for memory ends its own replacement, not the run.
        held->file->abandon();
        return leftAlone(kLogNoMemory, plat::osErrorText(ENOMEM));
    }
    if (!written.ok())
        return leftAlone(writeFailedLine(written.reason()), written.reason());
    m_open.bytes += held->writtenSize();
    keepBuffer(*held);
    m_open.lines.addPage(held->path);
    m_open.pages.push_back(std::move(held));
    if (m_open.pages.size() >= m_limits.pages || m_open.bytes >= m_limits.bytes)
        seal();
}

// The new bytes are out; only the open files wait for the commit. The page's
// buffer serves a page the run reads next.
void BatchPipeline::keepBuffer(PendingPage& page)
{
    page.pieces.clear();
    page.record.reset(); // it views into the bytes
    {
        std::lock_guard lock(m_spareMutex);
        if (page.bytes)
            keepSpare(*page.bytes);
        for (std::string& scratch : page.scratch)
            keepSpare(scratch);
    }
    // What is not kept is freed outside the lock.
    page.bytes.reset();
    page.source.reset();
    page.scratch.clear();
}

// A page brought to CR LF beside its bytes gets its new stretches' buffers
// from the spares too: one per stretch around its blocks.
void BatchPipeline::lendScratch(PendingPage& page)
{
    if (!page.scratch.empty() || page.stream)
        return;
    const std::size_t stretches = page.regions.size() + 1;
    std::lock_guard lock(m_spareMutex);
    while (page.scratch.size() < stretches && !m_spare.empty())
        page.scratch.push_back(takeSpare());
}

// What the page did not need goes back at once, for the next pages.
void BatchPipeline::returnScratch(PendingPage& page)
{
    if (page.scratch.empty())
        return;
    std::lock_guard lock(m_spareMutex);
    // Only those lent: a slot of no memory of its own would be allocated
    // here, on the run's thread.
    for (std::string& scratch : page.scratch)
        if (scratch.empty() && scratch.capacity() > std::string().capacity())
            keepSpare(scratch);
}

void BatchPipeline::seal()
{
    if (m_open.empty())
        return;
    std::unique_lock lock(m_mutex);
    // One batch of pages waits while another is committed; the writer goes
    // on with a third. Lines alone never wait.
    if (!m_open.pages.empty())
        m_writerWake.wait(lock, [&] {
            return m_quit || m_error ||
                   std::none_of(m_batches.begin(), m_batches.end(), [](const Batch& b) { return !b.pages.empty(); });
        });
    if (m_quit || m_error) {
        m_open = {};
        return;
    }
    m_batches.push_back(std::move(m_open));
    m_open = {};
    m_sealed.notify_one();
}

// ---- the committer's thread ---------------------------------------------------

void BatchPipeline::commitWork()
{
    struct Gone {
        BatchPipeline& p;
        ~Gone()
        {
            std::vector<std::unique_ptr<PendingPage>> closed;
            {
                std::lock_guard lock(p.m_spentMutex);
                p.m_committerGone = true;
                closed.swap(p.m_closed);
            }
            p.m_spentReady.notify_all();
        }
    } gone{*this};
    try {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(m_mutex);
                m_committing = false;
                m_sealed.wait(lock, [&] { return m_quit || m_error || !m_batches.empty(); });
                if (m_error || m_batches.empty())
                    return;
                batch = std::move(m_batches.front());
                m_batches.pop_front();
                m_committing = true;
            }
            // The writer may seal the batch it holds now.
            m_writerWake.notify_one();
            commit(batch);
            if (batch.drain) {
                std::lock_guard lock(m_mutex);
                ++m_drainsDone;
                m_runWake.notify_all();
            }
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void BatchPipeline::commit(Batch& batch)
{
    std::vector<PageResult> results(batch.pages.size());
    std::vector<UnsyncedFolder> unsynced;
    if (!batch.pages.empty()) {
        std::vector<PendingPage*> pages;
        pages.reserve(batch.pages.size());
        for (const auto& page : batch.pages)
            pages.push_back(page.get());
        m_committer.commit(pages, results, unsynced);
        handBackChanged(batch, results);
    }
    std::uint64_t failed = 0;
    const std::vector<LogLine> lines = batch.lines.settle(results, unsynced, failed);
    m_failed += failed;
    m_pending -= batch.pages.size();
    m_log.show(lines);
    if (batch.pages.empty())
        return;
    std::vector<std::unique_ptr<PendingPage>> closed;
    {
        std::unique_lock lock(m_spentMutex);
        m_spentRoom.wait(lock, [&] { return m_spent.size() <= m_limits.pages; });
        for (auto& page : batch.pages)
            m_spent.push_back(std::move(page));
        // Freed here only when the run's thread has not come for them.
        if (m_closed.size() > 4 * m_limits.pages)
            closed.swap(m_closed);
    }
    m_spentReady.notify_all();
    closed.clear();
}

// A page that changed since its read goes back to the run, unless it has
// been tried often enough: its problem line then stands.
void BatchPipeline::handBackChanged(const Batch& batch, std::span<PageResult> results)
{
    std::lock_guard lock(m_changedMutex);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].changed)
            continue;
        const std::string& path = batch.pages[i]->path;
        if (++m_tries[path] >= kPageTries)
            continue;
        results[i].retried = true;
        m_changed.push_back(path);
        m_anyChanged = true;
        m_anyTried = true;
    }
}

// ---- the reapers' threads -----------------------------------------------------

void BatchPipeline::reapWork()
{
    for (;;) {
        std::vector<std::unique_ptr<PendingPage>> pages;
        {
            std::unique_lock lock(m_spentMutex);
            // They outlive the committer, and empty the queue before they go.
            m_spentReady.wait(lock, [&] { return !m_spent.empty() || m_committerGone; });
            if (m_spent.empty())
                return;
            // An even share, so that all of them wait for the disk at once.
            const std::size_t before = m_spent.size();
            const std::size_t share = std::max<std::size_t>(1, before / kReapers);
            for (std::size_t i = 0; i < share; ++i) {
                pages.push_back(std::move(m_spent.front()));
                m_spent.pop_front();
            }
            if (before > m_limits.pages && m_spent.size() <= m_limits.pages)
                m_spentRoom.notify_one();
        }
        // Only the closing may wait: the memory goes back on the run's
        // thread (enqueue), since eight threads freeing at once mostly wait
        // for the allocator's lock.
        for (auto& page : pages)
            if (page->file)
                page->file->abandon();
        std::lock_guard lock(m_spentMutex);
        if (m_committerGone)
            continue; // `pages` is freed here
        for (auto& page : pages)
            m_closed.push_back(std::move(page));
    }
}

} // namespace sw
