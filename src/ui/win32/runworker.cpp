/*
 * Runs one job or one undo on a second thread and brings its lines to two memo controls.
 * startThread resets the shared state before the thread exists, and the thread posts kRunDone
 * whether its body returned or threw. The run counts as running until finish() or the destructor
 * joins the thread, so until then another start is ignored.
 */
#include "ui/win32/runworker.h"

#include "os/paths.h"
#include "ui/win32/messages.h"

namespace sw::win {

namespace {

void apply(HWND memo, const RunViewBuffer::Lines& pending)
{
    if (pending.clear)
        ::SetWindowTextA(memo, "");
    if (pending.lines.empty())
        return;
    // One piece per flush, added at the end: far cheaper than a call per line.
    const int length = ::GetWindowTextLengthA(memo);
    std::string text;
    for (const std::string& line : pending.lines) {
        // The length was read after the clear: "a" and "b" give "a\r\nb" in an empty memo and
        // "\r\na\r\nb" after text.
        if (length > 0 || !text.empty())
            text += "\r\n";
        text += line;
    }
    ::SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    ::SendMessageA(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::int64_t msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

RunWorker::RunWorker(HWND window, HWND filesChanged, HWND log)
    : m_window(window), m_filesChangedMemo(filesChanged), m_logMemo(log)
{
}

RunWorker::~RunWorker()
{
    if (!running())
        return;
    // The stop is set before a waiting box is let go, and the join comes last, since it would
    // block while the thread still waits on that box.
    m_stop = true;
    abandon();
    m_thread.join();
}

template <class Body>
void RunWorker::startThread(std::size_t maskCount, Body body)
{
    m_stop = false;
    m_error = nullptr;
    resetCounts(maskCount);
    m_started = std::chrono::steady_clock::now();
    m_thread = std::thread([this, body = std::move(body)] {
        try {
            m_summary = body();
        } catch (...) {
            // An exception that left the thread's function would end the program.
            m_error = std::current_exception();
        }
        ::PostMessageA(m_window, kRunDone, 0, 0);
    });
}

void RunWorker::start(JobSettings job, const TFindFile& like, std::optional<std::uint64_t> confirmAbove,
                      const WritePlan* plan, JobPreview* preview)
{
    if (running())
        return;
    m_job = std::move(job);
    // The finder's settings are copied, so `like` need not outlive this call.
    startThread(m_job.masks.size(), [this, attr = like.FileAttr(), inSubFolders = like.InSubFolders(), confirmAbove,
                                     plan, preview] {
        TFindFile ff;
        ff.SetFileAttr(attr);
        ff.SetInSubFolders(inSubFolders);
        return runBesideWindow(*this, m_job, ff, m_stop, confirmAbove, plan, preview, plat::stateFolder());
    });
}

void RunWorker::startUndo(const std::string& startDir)
{
    if (running())
        return;
    m_job = JobSettings{};
    m_job.startDir = startDir;
    startThread(1, [this] { return undoBesideWindow(*this, m_job.startDir, m_stop, plat::stateFolder()); });
}

void RunWorker::finish()
{
    if (!running())
        return;
    m_thread.join();
    m_elapsedMs = msSince(m_started) - modalMs();
    // The qualified call matters: after the join the class's own soFar() would just return
    // m_summary.
    if (m_error)
        m_summary = RunViewBuffer::soFar(); // as far as it came
    flush();
}

std::int64_t RunWorker::elapsedMs() const { return running() ? msSince(m_started) - modalMs() : m_elapsedMs; }

RunSummary RunWorker::soFar() const { return running() ? RunViewBuffer::soFar() : m_summary; }

// Posted, not sent, so the caller does not block until the window handles it.
void RunWorker::wakeWindow() { ::PostMessageA(m_window, kRunMessage, 0, 0); }

void RunWorker::messageBox(const std::string& text) { ShowMessage(text); }

bool RunWorker::questionBox(const std::string& question) { return askYesNo(question); }

void RunWorker::flush()
{
    Lines filesChanged;
    Lines log;
    takeLines(filesChanged, log);
    apply(m_filesChangedMemo, filesChanged);
    apply(m_logMemo, log);
}

} // namespace sw::win
