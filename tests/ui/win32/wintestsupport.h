// What the tests of the Win32 windows share: pumping this thread's messages
// as the program's loop does, clicking and typing through the controls'
// own messages, acting on a modal box from a timer while its loop runs,
// starting a program and waiting for it, and a small site with its job.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "form/boxes.h"
#include "support/testsupport.h"

namespace sw::wintest {

// Handles this thread's messages for `ms` milliseconds, or until `done`.
void pumpFor(int ms);
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// A window's place relative to its parent's client area.
RECT placeOf(HWND control);
std::string textOf(HWND window);
std::string classOf(HWND window);
// Sends the key to the control with the focus as the keyboard would, and
// handles what follows.
void pressKey(WPARAM key);

// Calls `action` once with the first visible box or dialog of this thread
// whose class is `className` (the system's "#32770", or ours), from a
// timer, so that it runs inside the box's own loop; gives up after
// `timeoutMs`. done() says whether it ran.
class WhenBoxShows {
public:
    WhenBoxShows(std::string className, std::function<void(HWND)> action, int timeoutMs = 10000);
    ~WhenBoxShows();
    bool done() const { return m_done; }

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD);
    std::string m_class;
    std::function<void(HWND)> m_action;
    DWORD m_deadline;
    UINT_PTR m_timer = 0;
    bool m_done = false;
};

// The boxes the windows show while it lives, answered without a box:
// messages and error boxes recorded, each question recorded and answered
// with `questionAnswer`. A fixture takes it as a base, so that the hooks
// are in place before its window exists and gone after it.
struct RecordedBoxes {
    RecordedBoxes()
    {
        sw::setShowMessageHook([this](const std::string& text) { messages.push_back(text); });
        sw::setErrorBoxHook([this](const std::string& text) { errors.push_back(text); });
        sw::setQuestionHook([this](const std::string& text) {
            questions.push_back(text);
            return questionAnswer;
        });
    }
    ~RecordedBoxes()
    {
        sw::setShowMessageHook({});
        sw::setErrorBoxHook({});
        sw::setQuestionHook({});
    }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    bool questionAnswer = false;
};

// Runs a program with the given command line, its standard output into
// `outputFile` when one is named, and waits up to `seconds`; its exit code,
// or -1 when it did not end (it is then killed).
int runProgram(const std::string& commandLine, const std::string& outputFile = {}, int seconds = 60);
// The arguments, each in double quotes, separated by blanks.
std::string commandLine(const std::vector<std::string>& arguments);

// Holds a run on its thread after its first page until released.
class RunGate {
public:
    std::function<void(const RunSummary&)> hook();
    bool waitUntilHeld(int timeoutMs = 20000);
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// A site of three pages in two folders, one without markers; the pages as
// they are before a run and after one.
struct SmallSite {
    explicit SmallSite(const test::TempDir& dir, const std::string& name = "site");
    JobSettings job() const;
    std::vector<std::string> pages() const; // relative, '/' as separator
    std::string folder;
    std::string insertFile;
};

} // namespace sw::wintest
