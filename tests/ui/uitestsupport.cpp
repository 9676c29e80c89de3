/*
 * Gives the window tests their surroundings: recorders in place of the message boxes, timers that
 * answer a modal box or bound a wait, a small tree of pages, and a child program run with its
 * output captured. The hooks and the registry path are set outside the fixture object, so SetUp
 * installs them and TearDown takes them out again around each test. The timers tick only while an
 * event loop runs, be it the application's own or that of a modal box.
 */
#include "uitestsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <thread>

#include "jobstore.h"
#include "messages.h"
#include "registry.h"

extern char** environ;

namespace sw::uitest {

void WindowTest::SetUp()
{
    // The place the program itself uses under XDG_CONFIG_HOME=<tmp>/config.
    registryPath = tmp.file("config/splicewright/registry.reg");
    plat::setRegistryFile(registryPath);
    ui::setShowMessageHook([this](const std::string& text) { messages.push_back(text); });
    ui::setErrorBoxHook([this](const std::string& text) { errorBoxes.push_back(text); });
}

void WindowTest::TearDown()
{
    // The recorders capture this fixture, so they must go before it does; a box raised later would
    // otherwise write to a destroyed vector.
    ui::setShowMessageHook({});
    ui::setErrorBoxHook({});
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

void WindowTest::realBoxes()
{
    ui::setShowMessageHook({});
    ui::setErrorBoxHook({});
}

ModalAnswer::ModalAnswer(std::function<void(QWidget* modal)> answer)
    : m_timer(std::make_unique<QTimer>()), m_answer(std::move(answer))
{
    // A modal box runs its own event loop inside the call that opens it, so the test cannot act
    // until that call returns. The timer ticks in that loop and acts for it.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer runs, since the answer may handle events itself and a further
        // tick would then call it twice.
        m_timer->stop();
        m_answered = true;
        m_answer(modal);
    });
    m_timer->start(10);
}

ModalAnswer::~ModalAnswer() = default;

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
    // The timer's own code means that nobody else asked: an exit(0) before the limit returns 0
    // here and gives true.
    return QCoreApplication::exec() != kTimedOut;
}

std::string pageBefore(const std::string& title)
{
    return "<title>" + title + "</title>\r\n" + kNavStart + "old menu" + kNavEnd + "\r\n<p>" + title + "</p>\r\n";
}

std::string pageAfter(const std::string& title)
{
    return "<title>" + title + "</title>\r\n" + kNavStart + kInsert + kNavEnd + "\r\n<p>" + title + "</p>\r\n";
}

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
    test::TempDir outputs;
    const std::string outPath = outputs.file("out");
    const std::string errPath = outputs.file("err");

    // The child's environment: ours with the changes applied.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Splits at the first equals sign, so a value may hold more of them: A=b=c is stored as A
        // with the value b=c.
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child makes just plain system calls, as its arrays were built before the fork. It leaves
    // with _exit so that the parent's exit handlers and buffered output do not run a second time:
    // 126 when a file cannot be opened, 127 when the program cannot be started.
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    ProgramResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie is left behind.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a timeout the status only tells of our own kill, so signalled stays false and exitCode
    // stays -1. A child ended by another signal has signalled set and exitCode -1 too.
    if (!result.timedOut) {
        result.signalled = WIFSIGNALED(status);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.out = test::readFile(outPath);
    result.err = test::readFile(errPath);
    return result;
}

} // namespace sw::uitest
