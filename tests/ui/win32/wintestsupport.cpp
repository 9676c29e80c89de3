/*
 * Drives real windows from a test by pumping the calling thread's message queue until a condition
 * holds, with the key presses, held runs and box watching built on that pump. A box's modal loop
 * keeps the test's own code from going on, so the watcher acts from a thread timer which that loop
 * dispatches. The run gate is shared between the run's thread, which blocks in its hook, and the
 * window's thread, which pumps until the hold and then releases it. The rest starts child
 * processes and lays out a small site on disk.
 */
#include "ui/win32/wintestsupport.h"

#include <map>

#include "ui/win32/controls.h"

namespace sw::wintest {

void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const DWORD start = ::GetTickCount();
    // The queue is emptied before each look at `done`, so messages are handled at least once even
    // with a timeout of 0. The wait lasts 10 ms at most, as `done` may depend on another thread
    // that posts nothing here.
    for (;;) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            win::processMessage(msg);
        if (done())
            return true;
        // The unsigned difference stays right when the tick count wraps round to 0.
        if (static_cast<int>(::GetTickCount() - start) >= timeoutMs)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

RECT placeOf(HWND control)
{
    // The rectangle arrives in screen coordinates and is mapped as two points, its top left and
    // bottom right corners.
    RECT r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string textOf(HWND window) { return win::windowText(window); }

std::string classOf(HWND window)
{
    char name[128] = {};
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

// Posted, not sent, so the keys pass through processMessage like typed ones. In the key-up, bits
// 30 and 31 say that the key was down and is now released.
void pressKey(WPARAM key)
{
    ::PostMessageA(::GetFocus(), WM_KEYDOWN, key, 1);
    ::PostMessageA(::GetFocus(), WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
    pumpFor(50);
}

namespace {

// A timer callback receives only the timer's id, so this map leads from the id back to its object.
std::map<UINT_PTR, WhenBoxShows*>& timers()
{
    static std::map<UINT_PTR, WhenBoxShows*> map;
    return map;
}

struct Search {
    const std::string* className;
    HWND found;
};

BOOL CALLBACK findBox(HWND hwnd, LPARAM lParam)
{
    auto* search = reinterpret_cast<Search*>(lParam);
    if (::IsWindowVisible(hwnd) && classOf(hwnd) == *search->className) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

WhenBoxShows::WhenBoxShows(std::string className, std::function<void(HWND)> action, int timeoutMs)
    : m_class(std::move(className)), m_action(std::move(action)), m_deadline(::GetTickCount() + timeoutMs)
{
    // Without a window the system picks the id, and the timer belongs to this thread, whose
    // message loop must run for it to fire.
    m_timer = ::SetTimer(nullptr, 0, 50, tick);
    timers()[m_timer] = this;
}

WhenBoxShows::~WhenBoxShows()
{
    if (m_timer) {
        ::KillTimer(nullptr, m_timer);
        timers().erase(m_timer);
    }
}

void CALLBACK WhenBoxShows::tick(HWND, UINT, UINT_PTR id, DWORD)
{
    auto it = timers().find(id);
    if (it == timers().end())
        return;
    WhenBoxShows& self = *it->second;
    Search search{&self.m_class, nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), findBox, reinterpret_cast<LPARAM>(&search));
    const bool late = static_cast<int>(::GetTickCount() - self.m_deadline) >= 0;
    if (!search.found && !late)
        return;
    ::KillTimer(nullptr, id);
    // The timer is forgotten before the action runs, since the action may pump messages itself and
    // must not be entered twice. With m_timer at 0 the destructor has nothing left to undo.
    timers().erase(it);
    self.m_timer = 0;
    if (search.found) {
        self.m_done = true;
        self.m_action(search.found);
    }
}

int runProgram(const std::string& commandLine, const std::string& outputFile, int seconds)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // The handle must be inheritable for the child to write to it.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output = ::CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE)
            return -3;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    const BOOL started =
        ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0, nullptr, nullptr,
                         &startup, &process);
    // The child holds its own inherited copy by now.
    if (output != INVALID_HANDLE_VALUE)
        ::CloseHandle(output);
    if (!started)
        return -2;
    ::CloseHandle(process.hThread);
    // Besides the child's own exit code: -3 when the output file can't be created, -2 when the
    // program doesn't start, -1 on a timeout.
    int result = -1;
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        ::TerminateProcess(process.hProcess, 99);
        ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::CloseHandle(process.hProcess);
    return result;
}

std::string commandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        // An empty argument still gives a pair of quotes and so keeps its place.
        if (!line.empty())
            line += ' ';
        line += '"';
        line += argument;
        line += '"';
    }
    return line;
}

std::function<void(const RunSummary&)> RunGate::hook()
{
    // Runs on the run's thread and captures `this`, so the gate must outlive the run.
    return [this](const RunSummary& soFar) {
        if (soFar.checked < 1)
            return;
        std::unique_lock lock(m_mutex);
        // Once released, the gate lets later pages through, and a release that comes before the
        // first page means no hold at all.
        if (m_released)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    };
}

bool RunGate::waitUntilHeld(int timeoutMs)
{
    // The window's thread keeps handling its messages while it waits.
    return pumpUntil(
        [&] {
            const std::lock_guard lock(m_mutex);
            return m_held;
        },
        timeoutMs);
}

void RunGate::release()
{
    const std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

// The insert file lies beside the site's folder, not in it, so a run over the folder doesn't meet
// it. One page has CR LF line ends and the other with markers has LF, so the choice of line ends
// shows in the result.
SmallSite::SmallSite(const test::TempDir& dir, const std::string& name)
    : folder(dir.file(name)), insertFile(dir.file(name + "-ins.nav.htm"))
{
    dir.write(name + "-ins.nav.htm", "<ul>\r\n<li>Home</li>\r\n</ul>\r\n");
    dir.write(name + "/index.htm", "<html>\r\n<!--nav start-->old<!--nav end-->\r\n<p>index</p>\r\n</html>\r\n");
    dir.write(name + "/sub/page.html", "<html>\n<!--nav start-->\nold\n<!--nav end-->\n<p>page</p>\n</html>\n");
    dir.write(name + "/sub/plain.htm", "<html><p>no markers</p></html>");
}

JobSettings SmallSite::job() const
{
    JobSettings job;
    job.startDir = folder + "\\";
    job.insertFile = insertFile;
    job.startMarker = "<!--nav start-->";
    job.endMarker = "<!--nav end-->";
    // The tests count on this one mask reaching .htm and .html pages alike, three in all.
    job.masks = {"*.htm?"};
    return job;
}

std::vector<std::string> SmallSite::pages() const { return {"index.htm", "sub/page.html", "sub/plain.htm"}; }

} // namespace sw::wintest
