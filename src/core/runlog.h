// What a run writes to and asks through: the two lists of the run log
// ("Files changed" and "Log"), the modal message, and the run's counts as
// it goes. The main window implements it with its memos and a message box,
// the command-line tool with its output streams, and tests record it.
//
// A run may call the view from a thread other than the one that started
// it; a view that touches a toolkit must pass the calls over itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sw {

// How far a run has come. The counts are of pages (paths handed to the
// splice), except `problems`, which also counts folders that could not be
// listed.
struct RunSummary {
    std::size_t maskIndex = 0; // the mask in hand, counted from 1
    std::size_t maskCount = 0;
    std::uint64_t checked = 0;   // pages the splice was called for
    std::uint64_t changed = 0;   // pages replaced (or that would change, when the run writes nothing)
    std::uint64_t upToDate = 0;  // pages whose new bytes equal their bytes, when the run looks
    std::uint64_t noMarkers = 0; // pages without the start or the end marker
    std::uint64_t problems = 0;  // pages or folders that could not be read or written
    bool stopped = false;        // the run ended early on request
};

class RunLog {
public:
    virtual ~RunLog() = default;
    virtual void clearFilesChanged() = 0;
    virtual void clearLog() = 0;
    virtual void addFilesChanged(const std::string& line) = 0;
    virtual void addLog(const std::string& line) = 0;
    // A modal message; returns when the user has closed it.
    virtual void showMessage(const std::string& text) = 0;

    // A problem with one page or folder: its Log line, or its modal message
    // when `modal`, with the path it concerns (which the Log shows on the
    // line before) and the system's reason where there is one ("No space
    // left on device"; empty when the text says all). By default just the
    // line or the message, as the window shows them.
    struct Problem {
        std::string path;
        std::string text;
        std::string reason;
        bool modal = false;
    };
    virtual void problem(const Problem& p)
    {
        if (p.modal)
            showMessage(p.text);
        else
            addLog(p.text);
    }

    // A page that a run which writes nothing found out of date: its bytes
    // now and what a real run would write. Called before its Files changed
    // line; the bytes are only valid during the call.
    virtual void pageWouldChange(const std::string& /*path*/, std::string_view /*before*/,
                                 std::string_view /*after*/)
    {
    }
    // The same for a page too large to hold in memory: its bytes are not
    // handed over.
    virtual void largePageWouldChange(const std::string& /*path*/) {}

    // The lines of a batch of pages now in place are all shown: a view that
    // buffers its output puts it out now, so that nothing replaced stays
    // unlisted if the process dies.
    virtual void batchShown() {}

    // The counts so far: after every page, at every new mask and at the
    // end. Cheap to call; a view that shows them throttles itself.
    virtual void progress(const RunSummary& /*soFar*/) {}

    // After each page's progress report in a run that writes, on the run's
    // thread, while no other call of the view is under way or held up by
    // this one: the one place a view may keep the run waiting (the tool's
    // test build holds it there).
    virtual void betweenPages(const RunSummary& /*soFar*/) {}
};

} // namespace sw
