#include "ui/qt/runworker.h"

#include <utility>

#include "engine/batchrun.h"
#include "engine/undo.h"
#include "form/runsize.h"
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
    m_stop = true;
    m_view.abandon();
    m_thread.join();
}

void RunWorker::start(JobSettings job, const TFindFile& like, std::optional<std::uint64_t> confirmAbove)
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
    m_thread = std::thread([this, attr = like.FileAttr(), inSubFolders = like.InSubFolders(), confirmAbove] {
        try {
            TFindFile ff;
            ff.SetFileAttr(attr);
            ff.SetInSubFolders(inSubFolders);
            if (confirmAbove && !confirmed(ff, *confirmAbove)) {
                m_summary = m_view.soFar();
                m_summary.stopped = true;
                QMetaObject::invokeMethod(this, [this] { threadDone(); }, Qt::QueuedConnection);
                return;
            }
            RunOptions options;
            options.stop = &m_stop;
            options.journalFolder = plat::stateFolder();
            m_summary = RunBatch(m_job, ff, m_view, options);
        } catch (...) {
            m_error = std::current_exception();
        }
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
            RunOptions options;
            options.stop = &m_stop;
            options.journalFolder = plat::stateFolder();
            m_summary = UndoLastRun(m_job.startDir, m_view, options);
        } catch (...) {
            m_error = std::current_exception();
        }
        QMetaObject::invokeMethod(this, [this] { threadDone(); }, Qt::QueuedConnection);
    });
}

bool RunWorker::confirmed(const TFindFile& ff, std::uint64_t above)
{
    const std::uint64_t found = countFilesFound(m_job, ff, &m_stop, above);
    if (m_stop) {
        // Stopped while still counting: the lists say so as for any run.
        m_view.clearFilesChanged();
        m_view.clearLog();
        m_view.addLog(kLogRunStopped);
        return false;
    }
    return found <= above || m_view.ask(manyFilesQuestion(m_job.startDir, found));
}

void RunWorker::tick()
{
    m_view.flush();
    emit progressed();
}

void RunWorker::threadDone()
{
    m_thread.join();
    m_elapsedMs = m_clock.elapsed() - m_view.modalMs();
    if (m_error)
        m_summary = m_view.soFar(); // as far as it came
    m_tick.stop();
    m_view.flush();
    emit finished();
}

} // namespace sw::ui
