/*
 * Buffers a run's lines, counts and modal boxes under one mutex until the window's thread collects
 * them, and starts batch runs, previews and undos that report into that buffer. Lines and counts
 * are left for the window to fetch, so the run does not wait for them, while a box blocks the
 * calling thread until it has been closed or the window is abandoned. The mutex is not recursive,
 * so it is released before wakeWindow(), showLines(), a box or the progress hook is called.
 */
#include "form/runview.h"

#include <chrono>
#include <memory>
#include <utility>

#include "engine/batchrun.h"
#include "engine/undo.h"
#include "form/preview.h"
#include "form/runproblems.h"
#include "form/runsize.h"

namespace sw {

namespace {

// The caller holds m_mutex. The flag covers lines the window has already taken: adding A,
// clearing, then adding B leaves clear set and only B waiting.
void clearLines(RunViewBuffer::Lines& lines)
{
    // Lines not yet shown would be cleared with the rest.
    lines.clear = true;
    lines.lines.clear();
}

} // namespace

void RunViewBuffer::clearFilesChanged()
{
    const std::lock_guard lock(m_mutex);
    clearLines(m_filesChanged);
}

void RunViewBuffer::clearLog()
{
    const std::lock_guard lock(m_mutex);
    clearLines(m_log);
}

void RunViewBuffer::addFilesChanged(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_filesChanged.lines.push_back(line);
}

void RunViewBuffer::addLog(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_log.lines.push_back(line);
}

void RunViewBuffer::progress(const RunSummary& soFar)
{
    {
        const std::lock_guard lock(m_mutex);
        m_soFar = soFar;
    }
    // Called without the lock, so a hook that blocks here does not keep the window from reading
    // soFar() or taking lines.
    if (m_progressHook)
        m_progressHook(soFar);
}

bool RunViewBuffer::onWindowThread(std::function<void()> box)
{
    std::unique_lock lock(m_mutex);
    if (m_abandoned)
        return false;
    m_boxes.push_back(std::move(box));
    // Boxes are queued and run first in, first out, so a running count is enough to match answers
    // to callers: with tickets 1 and 2 waiting, the first closed box makes the count 1 and
    // releases ticket 1 only.
    const std::uint64_t ticket = ++m_boxesAsked;
    lock.unlock();
    wakeWindow();
    lock.lock();
    m_answered.wait(lock, [&] { return m_boxesAnswered >= ticket || m_abandoned; });
    // A box that was answered counts as such even if the window was abandoned in the meantime.
    return m_boxesAnswered >= ticket;
}

void RunViewBuffer::runWaitingBoxes()
{
    for (;;) {
        std::function<void()> box;
        {
            const std::lock_guard lock(m_mutex);
            if (m_boxes.empty())
                return;
            box = std::move(m_boxes.front());
            m_boxes.pop_front();
        }
        showLines(); // the lists show everything before the box
        const auto opened = std::chrono::steady_clock::now();
        box();
        // Added before the box counts as answered, so the run finds the time included once it
        // wakes.
        m_modalMs +=
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened).count();
        {
            const std::lock_guard lock(m_mutex);
            ++m_boxesAnswered;
        }
        m_answered.notify_all();
    }
}

void RunViewBuffer::showMessage(const std::string& text)
{
    onWindowThread([this, text] { messageBox(text); });
}

bool RunViewBuffer::ask(const std::string& question)
{
    // Shared with the window's thread, which may still run the box when the
    // run has been let go.
    auto yes = std::make_shared<std::atomic<bool>>(false);
    return onWindowThread([this, question, yes] { *yes = questionBox(question); }) && *yes;
}

void RunViewBuffer::problem(const Problem& p)
{
    bool box = false;
    {
        const std::lock_guard lock(m_mutex);
        const ProblemShown shown = showProblem(p, m_problemBoxShown);
        // The line is queued before the box is requested, so showLines() puts it in the Log first.
        // Choosing the box and setting the flag under the same lock keeps two threads from both
        // getting the first box.
        m_log.lines.push_back(shown.logLine);
        box = shown.box;
        m_problemBoxShown = m_problemBoxShown || box;
    }
    if (box)
        showMessage(p.text);
}

void RunViewBuffer::takeLines(Lines& filesChanged, Lines& log)
{
    const std::lock_guard lock(m_mutex);
    // The exchange resets the clear flag too, otherwise the next take would wipe the lines just
    // shown.
    filesChanged = std::exchange(m_filesChanged, Lines{});
    log = std::exchange(m_log, Lines{});
}

RunSummary RunViewBuffer::soFar() const
{
    const std::lock_guard lock(m_mutex);
    return m_soFar;
}

// Waiting lines, the box counters and the abandoned state stay as they are.
void RunViewBuffer::resetCounts(std::size_t maskCount)
{
    const std::lock_guard lock(m_mutex);
    m_soFar = RunSummary{};
    m_soFar.maskCount = maskCount;
    m_problemBoxShown = false;
    m_modalMs = 0;
}

void RunViewBuffer::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so a thread about to wait cannot check the old value and then miss
        // the notification.
        m_abandoned = true;
    }
    m_answered.notify_all();
}

namespace {

// The run is small enough, or the user said Yes.
bool confirmRunSize(RunViewBuffer& view, const JobSettings& job, const TFindFile& ff, const std::atomic<bool>& stop,
                    std::uint64_t above)
{
    const std::uint64_t found = countFilesFound(job, ff, &stop, above);
    // Tested before the count is used, since a count cut short could look small enough to run.
    if (stop) {
        // Stopped while still counting: the lists say so as for any run.
        view.clearFilesChanged();
        view.clearLog();
        view.addLog(kLogRunStopped);
        return false;
    }
    // The limit itself still passes: with 100000, a count of 100000 runs and 100001 asks.
    return found <= above || view.ask(manyFilesQuestion(job.startDir, found));
}

} // namespace

RunSummary runBesideWindow(RunViewBuffer& view, const JobSettings& job, TFindFile& ff, std::atomic<bool>& stop,
                           std::optional<std::uint64_t> confirmAbove, const WritePlan* plan, JobPreview* preview,
                           std::optional<std::string> journalFolder)
{
    if (confirmAbove && !confirmRunSize(view, job, ff, stop, *confirmAbove)) {
        // Starts from the current counts, so the mask count given to resetCounts() is kept.
        RunSummary summary = view.soFar();
        summary.stopped = true;
        return summary;
    }
    RunOptions options;
    options.stop = &stop;
    options.plan = plan;
    if (preview) {
        options.writeNothing = true;
        options.record = &preview->plan();
        PreviewLog previewView(view, *preview);
        // Returns before the journal folder is set, so a preview ignores one passed to it.
        return RunBatch(job, ff, previewView, options);
    }
    options.journalFolder = std::move(journalFolder);
    return RunBatch(job, ff, view, options);
}

RunSummary undoBesideWindow(RunViewBuffer& view, const std::string& startDir, std::atomic<bool>& stop,
                            std::optional<std::string> journalFolder)
{
    RunOptions options;
    options.stop = &stop;
    options.journalFolder = std::move(journalFolder);
    return UndoLastRun(startDir, view, options);
}

} // namespace sw
