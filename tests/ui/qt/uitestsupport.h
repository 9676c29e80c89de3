// Helpers for the window tests: a fixture with its own registry file and
// recorders in place of the message boxes, answering a real modal box from a
// timer, watching for the program's end request, and running the real
// program with a time limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "support/testsupport.h"

class QPlainTextEdit;
class QTimer;
class QWidget;

namespace sw::ui {
class TForm1;
}

namespace sw::uitest {

// Every test gets a fresh registry file in its own folder, and both boxes are
// recorded instead of shown (a test that wants the real box turns the
// recorder off with realBoxes()).
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores a job as the program would at closing, and reads it back.
    void storeJob(const JobSettings& job);
    JobSettings storedJob();
    std::string registryBytes() const;

    void realBoxes();

    test::TempDir tmp;
    std::string registryPath;
    std::vector<std::string> messages;  // ShowMessage texts
    std::vector<std::string> errorBoxes; // error box texts, period included
    std::vector<std::string> questions;  // questions asked, answered with questionAnswer
    bool questionAnswer = false;
};

// A window test on the small site of makeSite, stored as the job, with the
// main window opened on it (stopRequest as the window's own). The window's
// form gets a clock on which every press of GO comes long after the last:
// tests press it in quick succession on purpose; realPressClock() undoes it.
class SiteWindowTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;
    ui::TForm1& open(const std::atomic<bool>* stopRequest = nullptr);
    void realPressClock();
    // Every page of the small site is as it was or fully spliced; returns
    // the spliced ones.
    std::vector<std::string> splicedPages() const;

    std::string insertFile;
    std::string site;
    std::vector<std::string> opened; // what the window opened with the desktop's programs
    JobSettings stored;
    std::unique_ptr<ui::TForm1> form;
};

// While it exists, calls `answer` once with the next modal widget that shows
// up (it is then the test's to close).
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget* modal)> answer);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;
    bool answered() const { return m_answered; }

private:
    std::unique_ptr<QTimer> m_timer;
    std::function<void(QWidget*)> m_answer;
    bool m_answered = false;
};

// Runs the event loop for `ms` milliseconds; true when something asked the
// application to end meanwhile (QCoreApplication::exit).
bool exitRequestedWithin(int ms);

// A memo's lines; none when it is empty.
std::vector<std::string> memoLines(const QPlainTextEdit* memo);

// Handles events until the window's run is over and its lines are shown;
// false when it still goes after `ms` milliseconds.
bool waitForRunEnd(const ui::TForm1& form, int ms = 30000);
// Handles events until `done` is true or `ms` milliseconds have passed.
bool handleEventsUntil(const std::function<bool()>& done, int ms);

// Holds a run on its own thread once it has checked a number of pages,
// until released (at the latest when the gate goes).
class RunGate {
public:
    RunGate();
    ~RunGate();
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;

    // For TForm1::setRunHook.
    std::function<void(const RunSummary&)> hook(std::uint64_t pages = 1) const;
    // Handles events until the run is held; false after `ms` milliseconds.
    bool waitUntilHeld(int ms = 30000) const;
    void release();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A small site: pages with the "nav" markers, one without, an insert file
// outside it. Returns the insert file's path.
std::string makeSite(const test::TempDir& dir, const std::string& site = "site");
inline constexpr const char* kNavStart = "<!--nav start-->";
inline constexpr const char* kNavEnd = "<!--nav end-->";
inline constexpr const char* kInsert = "<a href=\"/\">Home</a>\r\n";
// A page as makeSite writes it, before and after a splice.
std::string pageBefore(const std::string& title);
std::string pageAfter(const std::string& title);

struct ProgramResult {
    bool timedOut = false;
    bool signalled = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with its own environment changes (a value of nullopt
// removes the variable), no standard input, and a time limit after which it
// is killed.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env, int timeoutMs);

} // namespace sw::uitest
