/*
 * Runs the real window in tests without touching the user's settings or waiting for someone to
 * answer boxes. The fixtures send the registry to a temporary folder and collect box texts in
 * lists; this must be in place before a window is built, since its constructor loads the stored
 * job. A small site with known bytes before and after a run lets tests check pages exactly. The
 * waiting helpers keep the event loop going, so a run beside the window can report to it, while a
 * gate holds that run at a chosen page.
 */
#include "ui/qt/uitestsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "settings/jobstore.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/messages.h"
#include "os/registry.h"
#include "support/testplatform.h"

namespace sw::uitest {

void WindowTest::SetUp()
{
    // The place the program itself uses under XDG_CONFIG_HOME=<tmp>/config.
    registryPath = tmp.file("config/splicewright/registry.reg");
    plat::setRegistryFile(registryPath);
    ui::setShowMessageHook([this](const std::string& text) { messages.push_back(text); });
    ui::setErrorBoxHook([this](const std::string& text) { errorBoxes.push_back(text); });
    // The answer is read when the question comes, so a test can change questionAnswer between two
    // questions.
    ui::setQuestionHook([this](const std::string& text) {
        questions.push_back(text);
        return questionAnswer;
    });
}

// The hooks hold a pointer to this fixture, so they must be gone before it is destroyed.
void WindowTest::TearDown()
{
    ui::setShowMessageHook({});
    ui::setErrorBoxHook({});
    ui::setQuestionHook({});
    plat::setRegistryFile({});
}

void WindowTest::storeJob(const JobSettings& job) { SaveJobSettings(job); }

JobSettings WindowTest::storedJob()
{
    JobSettings job;
    LoadJobSettings(job);
    return job;
}

std::string WindowTest::registryBytes() const { return test::readFile(registryPath); }

// From here on a box blocks its caller until it is answered, so a test needs a ModalAnswer ready
// first.
void WindowTest::realBoxes()
{
    ui::setShowMessageHook({});
    ui::setErrorBoxHook({});
    ui::setQuestionHook({});
}

// The base class goes first, because storeJob() writes to the registry file it sets.
void SiteWindowTest::SetUp()
{
    WindowTest::SetUp();
    insertFile = makeSite(tmp);
    site = tmp.file("site");
    stored = JobSettings{site, insertFile, kNavStart, kNavEnd, {"*.htm?", "*.php"}};
    storeJob(stored);
}

void SiteWindowTest::TearDown()
{
    form.reset();
    WindowTest::TearDown();
}

ui::TForm1& SiteWindowTest::open(const std::atomic<bool>* stopRequest)
{
    form = std::make_unique<ui::TForm1>(std::vector<std::string>{"splicewright"}, stopRequest);
    // Every reading is one grace time later than the one before, so a GO and a Stop clicked at
    // once never count as pressed too close together.
    form->form().setClock([t = std::int64_t{0}]() mutable { return t += kRunPressGraceMs; });
    form->setPathOpener([this](const std::string& path) { opened.push_back(path); });
    form->show();
    form->activateWindow();
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a reference.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return *form;
}

// Lists the spliced pages in the order a run with the stored masks takes them, so the result can
// be compared with the window's list. A page that is neither wholly old nor wholly new, such as
// one half written, fails the test.
std::vector<std::string> SiteWindowTest::splicedPages() const
{
    std::vector<std::string> spliced;
    for (const auto& [page, title] : {std::pair{"index.htm", "index"}, {"sub/page.html", "page"}, {"contact.php", "contact"}}) {
        const std::string bytes = tmp.read(std::string("site/") + page);
        EXPECT_TRUE(bytes == pageBefore(title) || bytes == pageAfter(title)) << page;
        if (bytes == pageAfter(title))
            spliced.push_back(site + "/" + page);
    }
    return spliced;
}

// Call it after open(), which creates the window and gives it the stepping clock that this
// replaces.
void SiteWindowTest::realPressClock()
{
    form->form().setClock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    });
}

ModalAnswer::ModalAnswer(std::function<void(QWidget* modal)> answer)
    : m_timer(std::make_unique<QTimer>()), m_answer(std::move(answer))
{
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        // No box yet, or one not shown yet: the timer looks again 10 ms later.
        if (!modal || !modal->isVisible())
            return;
        // Stopped before answering, since the answer may itself handle events and would otherwise
        // be called again for the same box.
        m_timer->stop();
        m_answered = true;
        m_answer(modal);
    });
    m_timer->start(10);
}

ModalAnswer::~ModalAnswer() = default;

// True if anything ended the event loop before the time was up. A request made before this call
// does not count, as exec() starts afresh.
bool exitRequestedWithin(int ms)
{
    // The application's own loop, not a QEventLoop: an exit request also
    // marks the thread as quitting, which only QCoreApplication::exec clears;
    // otherwise every later modal box would return at once.
    constexpr int kTimedOut = -4242;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
    timer.start(ms);
    return QCoreApplication::exec() != kTimedOut;
}

std::vector<std::string> memoLines(const QPlainTextEdit* memo)
{
    std::vector<std::string> result;
    // Splitting an empty text would give one empty line, so an empty memo is left as an empty
    // list.
    if (!memo->toPlainText().isEmpty())
        for (const QString& line : memo->toPlainText().split(QLatin1Char('\n')))
            result.push_back(line.toStdString());
    return result;
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. qWait() handles events between the tests; a plain sleep would keep the run's reports from
// arriving.
bool handleEventsUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool waitForRunEnd(const ui::TForm1& form, int ms)
{
    return handleEventsUntil([&form] { return !form.running(); }, ms);
}

struct RunGate::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

RunGate::RunGate() : m_state(std::make_shared<State>()) {}

// A test that leaves early on a failed ASSERT would otherwise leave the run waiting forever.
RunGate::~RunGate() { release(); }

std::function<void(const RunSummary&)> RunGate::hook(std::uint64_t pages) const
{
    // The run may outlive the gate: the state goes with the hook.
    return [state = m_state, pages](const RunSummary& soFar) {
        // With pages = 1, a call at 0 checked passes and the first call at 1 is held.
        if (soFar.checked < pages)
            return;
        std::unique_lock lock(state->mutex);
        if (state->released)
            return;
        state->held = true;
        state->changed.notify_all();
        // Waiting gives up the mutex, so release() can take it, and the condition guards against
        // waking without a release.
        state->changed.wait(lock, [&] { return state->released; });
    };
}

bool RunGate::waitUntilHeld(int ms) const
{
    return handleEventsUntil(
        [this] {
            const std::lock_guard lock(m_state->mutex);
            return m_state->held;
        },
        ms);
}

// May be called twice, as when a test releases and the destructor follows. Later calls of the hook
// then pass without stopping.
void RunGate::release()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->released = true;
    }
    m_state->changed.notify_all();
}

std::string pageBefore(const std::string& title)
{
    return "<title>" + title + "</title>\r\n" + kNavStart + "old menu" + kNavEnd + "\r\n<p>" + title + "</p>\r\n";
}

// Differs from pageBefore() only between the markers, which themselves stay in the page.
std::string pageAfter(const std::string& title)
{
    return "<title>" + title + "</title>\r\n" + kNavStart + kInsert + kNavEnd + "\r\n<p>" + title + "</p>\r\n";
}

// The insert file lies beside the site folder, not in it, so a run over the site cannot take it
// for a page.
std::string makeSite(const test::TempDir& dir, const std::string& site)
{
    dir.write(site + "/index.htm", pageBefore("index"));
    dir.write(site + "/sub/page.html", pageBefore("page"));
    dir.write(site + "/contact.php", pageBefore("contact"));
    dir.write(site + "/notes.txt", pageBefore("notes"));
    dir.write(site + "/plain.htm", "<p>no markers</p>\r\n");
    dir.write("ins.nav.htm", kInsert);
    return dir.file("ins.nav.htm");
}

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env, int timeoutMs)
{
    const test::ProcessResult r = test::runProcess(path, args, test::ProcessOptions{env, timeoutMs});
    ProgramResult result;
    result.timedOut = r.timedOut;
    result.signalled = r.signalled;
    // A program that timed out or was killed by a signal has no exit code of its own, so the
    // result keeps its initial value.
    if (!r.timedOut && !r.signalled)
        result.exitCode = r.status;
    result.out = r.out;
    result.err = r.err;
    return result;
}

} // namespace sw::uitest
