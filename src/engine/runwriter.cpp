#include "engine/runwriter.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "os/oserror.h"

namespace sw {

namespace {

// A writer with nothing to do commits what it holds after this long, so the
// view keeps up with a slow run.
constexpr auto kQuietCommit = std::chrono::milliseconds(250);

// Old files closed at once.
constexpr int kReapers = 8;

// Page buffers kept for reuse, and the largest kept.
constexpr std::size_t kSpares = 32;
constexpr std::size_t kSpareBytes = 1u << 20;

} // namespace

RunWriter::RunWriter(RunLog& target, BatchLimits limits) : m_target(target), m_limits(limits)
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
    m_maxQueued = m_limits.pages;
    for (int i = 0; i < kReapers; ++i)
        m_reapers.emplace_back([this] { reapWork(); });
    m_committer = std::thread([this] { commitWork(); });
    m_writer = std::thread([this] { work(); });
}

RunWriter::~RunWriter()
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

void RunWriter::stopThreads()
{
    m_work.notify_all();
    m_sealed.notify_all();
    m_taken.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    if (m_committer.joinable())
        m_committer.join();
    for (std::thread& reaper : m_reapers)
        if (reaper.joinable())
            reaper.join();
}

void RunWriter::fail(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = error;
    }
    m_progress.notify_all();
    m_work.notify_all();
    m_sealed.notify_all();
    m_taken.notify_all();
}

void RunWriter::enqueue(Item item, std::size_t bytes)
{
    std::unique_lock lock(m_mutex);
    auto room = [&] {
        return m_error || m_queue.empty() ||
               (m_queue.size() < m_maxQueued && m_queuedBytes + bytes <= m_limits.queuedBytes);
    };
    if (!room()) {
        m_runWaiting = true;
        m_progress.wait(lock, room);
        m_runWaiting = false;
    }
    if (m_error)
        std::rethrow_exception(m_error);
    m_queue.emplace_back(std::move(item), bytes);
    m_queuedBytes += bytes;
    // Waking the writer for every line would cost more than the line.
    if (m_writerWaiting)
        m_work.notify_one();
}

void RunWriter::drain()
{
    std::unique_lock lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
    const std::uint64_t ticket = ++m_drainsAsked;
    m_queue.emplace_back(Drain{}, 0);
    m_work.notify_one();
    m_runWaiting = true;
    m_progress.wait(lock, [&] { return m_error || m_drainsDone >= ticket; });
    m_runWaiting = false;
    if (m_error)
        std::rethrow_exception(m_error);
}

void RunWriter::finish()
{
    drain();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    stopThreads();
    if (m_error)
        std::rethrow_exception(m_error);
}

std::uint64_t RunWriter::failedPages() const { return m_failed; }

// ---- the run's side ----------------------------------------------------------

void RunWriter::clearFilesChanged() { enqueue(Line{LineKind::ClearFilesChanged, {}}, 0); }
void RunWriter::clearLog() { enqueue(Line{LineKind::ClearLog, {}}, 0); }
void RunWriter::addFilesChanged(const std::string& line) { enqueue(Line{LineKind::FilesChanged, {line, line, {}, false}}, 0); }
void RunWriter::addLog(const std::string& line) { enqueue(Line{LineKind::Log, {{}, line, {}, false}}, 0); }

void RunWriter::showMessage(const std::string& text)
{
    drain();
    std::lock_guard lock(m_viewMutex);
    m_target.showMessage(text);
}

void RunWriter::problem(const Problem& p)
{
    if (!p.modal) {
        enqueue(Line{LineKind::Problem, p}, 0);
        return;
    }
    drain();
    std::lock_guard lock(m_viewMutex);
    m_target.problem(p);
}

void RunWriter::pageWouldChange(const std::string& path, std::string_view before, std::string_view after)
{
    drain();
    std::lock_guard lock(m_viewMutex);
    m_target.pageWouldChange(path, before, after);
}

void RunWriter::progress(const RunSummary& soFar)
{
    RunSummary shown = soFar;
    const std::uint64_t failed = m_failed;
    shown.changed -= std::min(shown.changed, failed);
    shown.problems += failed;
    // Counts come again with the next page: never wait for them.
    std::unique_lock lock(m_viewMutex, std::try_to_lock);
    if (lock)
        m_target.progress(shown);
}

bool RunWriter::flushPending()
{
    if (m_pending == 0)
        return false;
    drain();
    return true;
}

std::unique_ptr<std::string> RunWriter::buffer()
{
    {
        std::lock_guard lock(m_spareMutex);
        if (!m_spare.empty()) {
            auto bytes = std::move(m_spare.back());
            m_spare.pop_back();
            return bytes;
        }
    }
    return std::make_unique<std::string>();
}

PageOutcome RunWriter::replace(PendingPage page, RunLog& /*view*/)
{
    const std::size_t bytes = page.size();
    ++m_pending;
    enqueue(std::move(page), bytes);
    return PageOutcome::Changed;
}

// ---- the writer's thread ------------------------------------------------------

void RunWriter::work()
{
    try {
        std::deque<std::pair<Item, std::size_t>> items;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_queue.empty() && !m_quit && !m_error) {
                    m_writerWaiting = true;
                    const bool woken = m_work.wait_for(lock, kQuietCommit,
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
                items.swap(m_queue);
                m_queuedBytes = 0;
                if (m_runWaiting)
                    m_progress.notify_all(); // room for the run
            }
            for (auto& [item, bytes] : items) {
                if (auto* line = std::get_if<Line>(&item)) {
                    handle(std::move(*line));
                } else if (auto* page = std::get_if<PendingPage>(&item)) {
                    handle(std::move(*page));
                } else {
                    m_open.drain = true;
                    seal();
                }
            }
            items.clear();
            // Lines of pages that need no writing go out now.
            if (m_open.pages.empty())
                seal();
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void RunWriter::handle(Line line)
{
    if (m_open.empty()) {
        // Nothing before it is held anywhere: straight to the view. Only
        // this thread seals batches, so the committer stays idle meanwhile.
        std::unique_lock lock(m_mutex);
        if (m_batches.empty() && !m_committing) {
            lock.unlock();
            emit(line);
            return;
        }
    }
    m_open.lines.push_back(Held{std::move(line)});
}

void RunWriter::handle(PendingPage page)
{
    auto held = std::make_unique<PendingPage>(std::move(page));
    held->makePieces();
    if (const plat::WriteResult written = held->file->writeReplacement(held->pieces, false); !written.ok()) {
        ++m_failed;
        --m_pending;
        handle(Line{LineKind::Problem, {held->path, writeFailedLine(written.reason()), written.reason(), false}});
        return;
    }
    m_open.bytes += held->size();
    // The new bytes are out; only the open files wait for the commit.
    held->pieces.clear();
    if (held->bytes && held->bytes->capacity() <= kSpareBytes) {
        held->bytes->clear();
        std::lock_guard lock(m_spareMutex);
        if (m_spare.size() < kSpares)
            m_spare.push_back(std::move(held->bytes));
    }
    held->bytes.reset();
    held->source.reset();
    held->headScratch.reset();
    held->tailScratch.reset();
    const std::string path = held->path;
    m_open.lines.push_back(Held{Line{LineKind::FilesChanged, {path, path, {}, false}}, m_open.pages.size()});
    m_open.pages.push_back(std::move(held));
    if (m_open.pages.size() >= m_limits.pages || m_open.bytes >= m_limits.bytes)
        seal();
}

void RunWriter::seal()
{
    if (m_open.empty())
        return;
    std::unique_lock lock(m_mutex);
    // One batch of pages waits while another is committed; the writer goes
    // on with a third. Lines alone never wait.
    if (!m_open.pages.empty())
        m_taken.wait(lock, [&] {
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

void RunWriter::commitWork()
{
    struct Gone {
        RunWriter& w;
        ~Gone()
        {
            {
                std::lock_guard lock(w.m_spentMutex);
                w.m_committerGone = true;
            }
            w.m_spentReady.notify_all();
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
            m_taken.notify_one();
            commit(batch);
            if (batch.drain) {
                std::lock_guard lock(m_mutex);
                ++m_drainsDone;
                m_progress.notify_all();
            }
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void RunWriter::commit(Batch& batch)
{
    std::vector<std::string> failure(batch.pages.size());
    std::vector<std::string> reason(batch.pages.size());
    std::vector<bool> late(batch.pages.size());
    std::vector<Held> folderLines;
    if (!batch.pages.empty()) {
        std::vector<plat::PageFile*> files;
        for (const auto& page : batch.pages)
            files.push_back(page->file.get());
        std::string batchFailure;
        if (const plat::WriteResult synced = plat::syncReplacements(files); !synced.ok())
            batchFailure = synced.reason();
        std::set<std::string> folders;
        for (std::size_t i = 0; i < batch.pages.size(); ++i) {
            plat::PageFile& file = *batch.pages[i]->file;
            if (!batchFailure.empty()) {
                failure[i] = writeFailedLine(batchFailure);
                reason[i] = batchFailure;
            } else {
                const plat::WriteResult committed = file.commit();
                if (committed.ok()) {
                    if (!file.changedFolder().empty())
                        folders.insert(file.changedFolder());
                } else if (committed.kind() == plat::WriteResult::Kind::PageChanged) {
                    failure[i] = kLogPageChanged;
                } else {
                    failure[i] = writeFailedLine(committed.reason());
                    reason[i] = committed.reason();
                }
            }
            // A page left as it was is let go now, not by a reaper later: the
            // run may open it again as soon as this batch is done.
            if (!failure[i].empty())
                file.abandon();
        }
        // The renames survive a power loss once their folders are synced.
        // Meanwhile what another program appended to an old page at the
        // last moment has landed, and goes to the new one.
        for (std::size_t i = 0; i < batch.pages.size(); ++i) {
            if (failure[i].empty() && batch.pages[i]->file->release() == plat::PageFile::LateWrites::Lost)
                late[i] = true;
        }
        for (const std::string& folder : folders) {
            if (const int err = plat::syncFolder(folder)) {
                const std::string why = plat::osErrorText(err);
                folderLines.push_back(Held{Line{LineKind::Log, {{}, folder, {}, false}}});
                folderLines.push_back(Held{Line{LineKind::Problem, {folder, folderNotSyncedLine(why), why, false}}});
            }
        }
    }
    std::vector<Held> lines;
    lines.reserve(batch.lines.size() + folderLines.size());
    for (Held& held : batch.lines) {
        if (held.page != SIZE_MAX && !failure[held.page].empty()) {
            ++m_failed;
            held.line = Line{LineKind::Problem, {held.line.problem.path, failure[held.page], reason[held.page], false}};
        }
        const bool lateChange = held.page != SIZE_MAX && late[held.page];
        lines.push_back(std::move(held));
        if (lateChange)
            lines.push_back(Held{Line{LineKind::Problem, {lines.back().line.problem.path, kLogLateChangeLost, {}, false}}});
    }
    for (Held& held : folderLines)
        lines.push_back(std::move(held));
    m_pending -= batch.pages.size();
    {
        std::lock_guard lock(m_viewMutex);
        for (Held& held : lines)
            emitLocked(held.line);
    }
    if (batch.pages.empty())
        return;
    std::unique_lock lock(m_spentMutex);
    m_spentRoom.wait(lock, [&] { return m_spent.size() <= m_limits.pages; });
    for (auto& page : batch.pages)
        m_spent.push_back(std::move(page));
    m_spentReady.notify_all();
}

// ---- the reaper's thread ------------------------------------------------------

void RunWriter::reapWork()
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
        pages.clear();
    }
}

void RunWriter::emit(Line& line)
{
    std::lock_guard lock(m_viewMutex);
    emitLocked(line);
}

void RunWriter::emitLocked(Line& line)
{
    switch (line.kind) {
    case LineKind::ClearFilesChanged:
        m_target.clearFilesChanged();
        break;
    case LineKind::ClearLog:
        m_target.clearLog();
        break;
    case LineKind::FilesChanged:
        m_target.addFilesChanged(line.problem.text);
        break;
    case LineKind::Log:
        m_target.addLog(line.problem.text);
        break;
    case LineKind::Problem:
        m_target.problem(line.problem);
        break;
    }
}

} // namespace sw
