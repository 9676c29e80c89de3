// splicewright: the desktop program. Create the main window (whose creation
// handler loads the settings and may start a job from the command line), then
// the add-mask dialog, run the event loop, and destroy both windows, the
// dialog first, without the main window's close handler. SIGINT, SIGTERM and
// SIGHUP stop a run after the page in hand and close the window as the user
// would, whatever box is up; the exit status then tells which signal came.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/cmdline.h"
#include "os/arguments.h"
#include "os/batchsync.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/messages.h"
#include "form/startup.h"
#include "os/stopsignals.h"
#include "ui/qt/unit2.h"

namespace {

// What Qt says while the application object is being created, held back so
// that a failure can be told in one line.
QStringList& heldMessages()
{
    static QStringList messages;
    return messages;
}

// Qt aborts when its window system cannot be reached. While the application
// object is being created, that becomes the program's own line and exit
// status instead of a crash; Qt's first complaint says why.
void holdOrFailWithoutDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages().append(message);
        return;
    }
    QString reason = message;
    for (const QString& held : std::as_const(heldMessages())) {
        if (held.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
            reason = held;
            break;
        }
    }
    const std::string line = sw::noDisplayMessage(reason.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().toStdString());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Ends the program on a stop signal, whatever is up. Ten times a second it
// answers every open box as Esc would (a box's own event loop keeps the
// window from closing), then closes the window as the user would: after the
// run when one goes, saving the settings unless they were only half loaded.
// When that close is refused (saving failed), the program ends all the same.
class StopWatcher : public QObject {
public:
    explicit StopWatcher(const std::atomic<bool>& stop) : m_stop(stop)
    {
        connect(&m_timer, &QTimer::timeout, this, &StopWatcher::look);
        m_timer.start(100);
    }
    // Until the window exists (its creation may show a box), boxes are only
    // answered.
    void setWindow(sw::ui::TForm1* window) { m_window = window; }

private:
    void look()
    {
        if (!m_stop.load())
            return;
        sw::ui::closeModalBoxes();
        if (!m_window)
            return;
        if (!m_closeAsked) {
            m_closeAsked = true;
            // Queued, so that a box the close shows is answered by the next look.
            QMetaObject::invokeMethod(m_window, [window = m_window] { window->close(); }, Qt::QueuedConnection);
            return;
        }
        if (!m_window->running())
            QCoreApplication::exit(0);
    }

    const std::atomic<bool>& m_stop;
    QTimer m_timer;
    sw::ui::TForm1* m_window = nullptr;
    bool m_closeAsked = false;
};

constexpr const char* kUsage =
    "usage: splicewright [START_DIR INSERT_FILE START_MARKER END_MARKER [MASK...]]\n"
    "Open the window with the saved job. With four or more arguments, run that\n"
    "job at once (with the saved masks when no MASK is given), show the window\n"
    "briefly and end, without saving. splicewright-cli runs jobs without a window.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    // The job's arguments are the process's own, taken before Qt removes
    // the options it recognises.
    const std::vector<std::string> args = sw::plat::processArguments(argc, argv);
    sw::plat::returnLargeBlocks();

    // Answered before any display is looked for. Fewer than four arguments
    // are otherwise ignored; four or more are a job, whose start folder may
    // be named "--help".
    if (args.size() >= 2 && args.size() < 5) {
        if (args[1] == "-h" || args[1] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[1] == "--version") {
            std::fputs("splicewright " SW_VERSION "\n", stdout);
            return 0;
        }
    }

    if (!sw::displayLikelyAvailable([](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", sw::noDisplayMessage({}).c_str());
        return 1;
    }

    std::atomic<bool> stopRequested{false};
    const sw::plat::StopSignals stopSignals(stopRequested);
    try {
        qInstallMessageHandler(holdOrFailWithoutDisplay);
        QApplication app(argc, argv);
        qInstallMessageHandler(nullptr);
        for (const QString& message : std::as_const(heldMessages()))
            qWarning("%s", qUtf8Printable(message));
        heldMessages().clear();

        // The main window closes itself by asking to end the program; a
        // message box closed before the loop runs must not end it.
        QApplication::setQuitOnLastWindowClosed(false);
        const QString exe = QCoreApplication::applicationFilePath();
        sw::ui::setApplicationTitle(
            sw::plat::applicationTitle(exe.isEmpty() && argc > 0 ? std::string(argv[0]) : QFile::encodeName(exe).toStdString()));

        // The window is not given the stop flag: the watcher closes it.
        StopWatcher stopWatcher(stopRequested);
        auto Form1 = std::make_unique<sw::ui::TForm1>(args);
        auto Form2 = std::make_unique<sw::ui::TForm2>(*Form1);
        Form1->setMaskDialog(Form2.get());
        QObject::connect(Form1.get(), &sw::ui::TForm1::closedByUser, &app, [] { QCoreApplication::exit(0); });
        stopWatcher.setWindow(Form1.get());

        Form1->show();
        QApplication::exec();

        stopWatcher.setWindow(nullptr);
        Form2.reset();
        Form1.reset();
        return sw::plat::StopSignals::received() ? sw::plat::StopSignals::exitStatus() : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splicewright: error: %s\n", e.what());
        return 1;
    }
}
