/*
 * Runs a job or an undo on a second thread and brings its end back to the window's thread. The
 * thread fills m_summary or m_error and then queues threadDone, which joins it, fixes the time and
 * emits finished. Until that join running() stays true, so no new run can start over results not
 * yet taken in.
 */
#include "ui/qt/runworker.h"

#include <utility>

#include "engine/batchrun.h"
#include "os/paths.h"

namespace sw::ui {

namespace {
constexpr int kTickMs = 200;
}

RunWorker::RunWorker(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject* parent)
    : QObject(parent), m_view(filesChanged, log, *this)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &RunWorker::tick);
}

RunWorker::~RunWorker()
{
    if (!running())
        return;
    // The order matters: abandon() releases a run that waits for an answer from this very thread,
    // which join() is about to block; without it both would wait forever.
    m_stop = true;
    m_view.abandon();
    m_thread.join();
}

void RunWorker::start(JobSettings job, const TFindFile& like, std::optional<std::uint64_t> confirmAbove,
                      const WritePlan* plan, JobPreview* preview)
{
    if (running())
        return;
    m_job = std::move(job);
    m_stop = false;
    m_error = nullptr;
    m_elapsedMs = -1;
    m_view.resetCounts(m_job.masks.size());
    m_clock.start();
    m_tick.start();
    // The finder's settings are copied, since `like` may be gone before the thread reads it; plan
    // and preview are passed as bare pointers.
    m_thread = std::thread([this, attr = like.FileAttr(), inSubFolders = like.InSubFolders(), confirmAbove, plan,
                            preview] {
        try {
            TFindFile ff;
            ff.SetFileAttr(attr);
            ff.SetInSubFolders(inSubFolders);
            m_summary =
                runBesideWindow(m_view, m_job, ff, m_stop, confirmAbove, plan, preview, plat::stateFolder());
        } catch (...) {
            m_error = std::current_exception();
        }
        // Queued because the thread cannot join itself; threadDone runs from the window's event
        // loop.
        QMetaObject::invokeMethod(this, [this] { threadDone(); }, Qt::QueuedConnection);
    });
}

void RunWorker::startUndo(const std::string& startDir)
{
    if (running())
        return;
    m_job = JobSettings{};
    m_job.startDir = startDir;
    m_stop = false;
    m_error = nullptr;
    m_elapsedMs = -1;
    m_view.resetCounts(1);
    m_clock.start();
    m_tick.start();
    m_thread = std::thread([this] {
        try {
            m_summary = undoBesideWindow(m_view, m_job.startDir, m_stop, plat::stateFolder());
        } catch (...) {
            m_error = std::current_exception();
        }
        QMetaObject::invokeMethod(this, [this] { threadDone(); }, Qt::QueuedConnection);
    });
}

void RunWorker::tick()
{
    m_view.flush();
    emit progressed();
}

void RunWorker::threadDone()
{
    m_thread.join();
    // A run of 10000 ms with a box open for 3000 gives 7000. From here elapsedMs() returns this
    // fixed value instead of the moving clock.
    m_elapsedMs = m_clock.elapsed() - m_view.modalMs();
    if (m_error)
        m_summary = m_view.soFar(); // as far as it came
    m_tick.stop();
    m_view.flush();
    emit finished();
}

} // namespace sw::ui
