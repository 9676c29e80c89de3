#include "ui/win32/runworker.h"

#include "engine/batchrun.h"
#include "ui/win32/messages.h"

namespace sw::win {

RunWorker::RunWorker(HWND window, HWND filesChanged, HWND log)
    : m_window(window), m_filesChangedMemo(filesChanged), m_logMemo(log)
{
}

RunWorker::~RunWorker()
{
    if (!running())
        return;
    m_stop = true;
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_answered.notify_all();
    m_thread.join();
}

void RunWorker::start(JobSettings job, const TFindFile& like)
{
    if (running())
        return;
    m_job = std::move(job);
    m_stop = false;
    m_error = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        m_soFar = RunSummary{};
        m_soFar.maskCount = m_job.masks.size();
    }
    m_started = std::chrono::steady_clock::now();
    m_thread = std::thread([this, attr = like.FileAttr(), inSubFolders = like.InSubFolders()] {
        try {
            TFindFile ff;
            ff.SetFileAttr(attr);
            ff.SetInSubFolders(inSubFolders);
            RunOptions options;
            options.stop = &m_stop;
            m_summary = RunBatch(m_job, ff, *this, options);
        } catch (...) {
            m_error = std::current_exception();
        }
        ::PostMessageA(m_window, kRunDone, 0, 0);
    });
}

void RunWorker::finish()
{
    if (!running())
        return;
    m_thread.join();
    m_elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                      .count();
    if (m_error)
        m_summary = soFar(); // as far as it came
    flush();
}

std::int64_t RunWorker::elapsedMs() const
{
    if (!running())
        return m_elapsedMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started).count();
}

RunSummary RunWorker::soFar() const
{
    if (!running())
        return m_summary;
    const std::lock_guard lock(m_mutex);
    return m_soFar;
}

void RunWorker::clearFilesChanged()
{
    const std::lock_guard lock(m_mutex);
    m_filesChanged = Pending{true, {}};
}

void RunWorker::clearLog()
{
    const std::lock_guard lock(m_mutex);
    m_log = Pending{true, {}};
}

void RunWorker::addFilesChanged(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_filesChanged.lines.push_back(line);
}

void RunWorker::addLog(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_log.lines.push_back(line);
}

void RunWorker::progress(const RunSummary& soFar)
{
    {
        const std::lock_guard lock(m_mutex);
        m_soFar = soFar;
    }
    if (m_progressHook)
        m_progressHook(soFar);
}

void RunWorker::showMessage(const std::string& text)
{
    std::unique_lock lock(m_mutex);
    if (m_abandoned)
        return;
    m_messages.push_back(text);
    const std::uint64_t ticket = ++m_messagesAsked;
    ::PostMessageA(m_window, kRunMessage, 0, 0);
    m_answered.wait(lock, [&] { return m_messagesAnswered >= ticket || m_abandoned; });
}

void RunWorker::showWaitingMessages()
{
    for (;;) {
        std::string text;
        {
            const std::lock_guard lock(m_mutex);
            if (m_messages.empty())
                return;
            text = std::move(m_messages.front());
            m_messages.pop_front();
        }
        flush(); // the lists show everything before the message
        ShowMessage(text);
        {
            const std::lock_guard lock(m_mutex);
            ++m_messagesAnswered;
        }
        m_answered.notify_all();
    }
}

void RunWorker::apply(HWND memo, Pending& pending)
{
    if (pending.clear)
        ::SetWindowTextA(memo, "");
    if (pending.lines.empty())
        return;
    // One piece per flush, added at the end: far cheaper than a call per line.
    const int length = ::GetWindowTextLengthA(memo);
    std::string text;
    for (const std::string& line : pending.lines) {
        if (length > 0 || !text.empty())
            text += "\r\n";
        text += line;
    }
    ::SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    ::SendMessageA(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void RunWorker::flush()
{
    Pending filesChanged;
    Pending log;
    {
        const std::lock_guard lock(m_mutex);
        std::swap(filesChanged, m_filesChanged);
        std::swap(log, m_log);
    }
    apply(m_filesChangedMemo, filesChanged);
    apply(m_logMemo, log);
}

} // namespace sw::win
