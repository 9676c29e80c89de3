// The marker splice of one file: read it as text, find the start and the end
// marker, and replace what lies between them with the insert file's text,
// keeping both markers. The splice of the bytes is compat/splice.h; this
// unit reads the page, reports on it, and hands its new contents to the
// sink that writes them. Problems with the one file go to the run log or a
// modal message; an input/output error (reading after a successful open, the
// insert file) is thrown and ends the whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compat/splice.h"
#include "engine/journal.h"
#include "engine/replace/pagefile.h"
#include "engine/writeplan.h"

#include "core/jobsettings.h"
#include "core/runlog.h"

namespace sw {

inline constexpr const char* kMsgCannotRead = "Problem with reading your source file!";
inline constexpr const char* kLogNoStartMarker = "  ->Start marker not found..";
inline constexpr const char* kLogNoEndMarker = "ERR: End marker not found. Nothing done...";
inline constexpr const char* kMsgCannotChange1 = "Cannot change the file:";
inline constexpr const char* kMsgCannotChange2 = " Please make sure that some other application is not using the file!";
// A failed write, flush or rename: the reason goes between the two pieces.
inline constexpr const char* kLogWriteFailed1 = "ERR: Could not write the file (";
inline constexpr const char* kLogWriteFailed2 = "). File left unchanged...";

// The largest insert file a run takes: a menu, not a device that never ends.
inline constexpr std::size_t kMaxInsertFileSize = 64u << 20;

// A page larger than this is never held whole: it is searched and written a
// chunk at a time from its open file (see ProcessFile).
inline constexpr std::size_t kStreamAbove = 16u << 20;
inline constexpr std::size_t kStreamChunk = 1u << 20;


// The renames in a folder could not be made durable: the reason, then ")".
inline constexpr const char* kLogFolderNotSynced1 = "ERR: Could not sync the folder after its files were replaced (";

// The Log lines of a failed write and of a folder left unsynced.
inline std::string writeFailedLine(const std::string& reason)
{
    return kLogWriteFailed1 + reason + kLogWriteFailed2;
}
inline std::string folderNotSyncedLine(const std::string& reason) { return kLogFolderNotSynced1 + reason + ")"; }
// Another program changed the page (other than by appending) between the
// last check and its replacement: the new page does not hold that change.
inline constexpr const char* kLogLateChangeLost =
    "ERR: Another program changed the file while it was replaced. That change is not in the new file...";
// Pages that are not read: a device, FIFO or socket (itself or behind a
// link), and a link to a file outside the start folder (the file's path
// goes between the pieces).
inline constexpr const char* kLogNotRegularFile = "ERR: Not a regular file (a device, a FIFO or a socket). Skipped...";
inline constexpr const char* kLogLinkOutside1 = "ERR: A link to a file outside the start folder (";
inline constexpr const char* kLogLinkOutside2 = "). Skipped...";
// A page that is a link to a file inside the start folder: its path follows.
inline constexpr const char* kLogLinkFollowed = "  ->A link, followed to ";
// A page that changed since it was read is left alone.
inline constexpr const char* kLogPageChanged = "ERR: The file changed during the run. Nothing done...";
// ... after a few tries; until then it is read again and tried alone, and
// its lines come again where the run is then.
inline constexpr const char* kLogPageRetried = "  ->The file changed during the run. Tried again below..";
// The times a page that keeps changing is tried in all.
inline constexpr int kPageTries = 5;
// How long the old file of a page tried again is watched after the rename
// before what was appended to it goes to the new one (see PendingPage::busy).
inline constexpr int kBusyPageSettleMs = 50;
// A page under a mask that is the insert file itself (the run would splice
// the menu into itself).
inline constexpr const char* kLogInsertFileSkipped = "  ->This is the insert file. Left alone..";
// A page too large for the memory the run can have.
inline constexpr const char* kLogNoMemory = "ERR: Not enough memory for the file. Nothing done...";

// The insert text of one run: the insert file is read at the first page
// that holds both markers, and every later page gets exactly those bytes.
class InsertText {
public:
    // `stop` ends a wait for the file (plat::readInsertFile).
    explicit InsertText(std::string path, const std::atomic<bool>* stop = nullptr)
        : m_path(std::move(path)), m_stop(stop)
    {
    }
    // The text with each line followed by `lineBreak` (CR LF or LF). Throws
    // as a failed read of the insert file does (EInOutError), or AppError
    // when the file is too large to be an insert file.
    const std::string& get(std::string_view lineBreak = "\r\n");
    // Whether a page of `pageSize` bytes is the insert file; after get().
    // Asks the system only when the sizes agree.
    bool isInsertFile(const std::string& page, std::size_t pageSize) const;

private:
    std::string m_path;
    const std::atomic<bool>* m_stop;
    std::string m_text;   // each line followed by CR LF
    std::string m_lfText; // the same with LF, made when a page asks for it
    std::size_t m_fileSize = 0; // as read, before its lines got CR LF
    bool m_read = false;
};

// A page that holds the markers of two blocks one inside the other: no
// order of replacing them would keep both.
inline constexpr const char* kLogBlocksOverlap =
    "ERR: The markers of two blocks overlap in this file. Nothing done...";

// What became of one page.
// Skipped: not a page to splice (the insert file), said in the Log.
enum class PageOutcome { NotRead, NoMarkers, Changed, UpToDate, Problem, Skipped };

// A page whose new contents are known: held for replacing, the pieces in
// order, and the buffers they point into (the insert texts and the markers
// live for the run). A page searched in its own bytes gets its pieces from
// makePieces, on the thread that writes it, so bringing its lines to CR LF
// does not hold up reading the next page.
struct PendingPage {
    std::string path;
    std::unique_ptr<plat::PageFile> file;
    std::unique_ptr<std::string> bytes, source;
    std::vector<std::string> scratch; // moved with the page: the views into it stay
    std::vector<std::string_view> pieces;
    // For makePieces: where the blocks' markers are in `bytes`, their
    // markers (to find them again once CRs are put in) and insert texts.
    std::vector<SpliceRegion> regions;
    bool piecesPending = false;
    // Made by makePieces: the stretches at the ends of the new contents
    // that are `bytes` with only their LFs made CR LF (for its undo record).
    LfOnlyEnds lfOnlyEnds;
    bool inPlace = true; // makePieces may change `bytes`
    // Another program changed it earlier in this run: it may be writing to
    // it still, through a descriptor it opened before the rename.
    bool busy = false;
    // For a page too large to hold: its new contents, made from its open
    // file as they are written; no bytes, no pieces.
    plat::PageFile::PieceStream stream;
    // Its undo record, made with its pieces where the run keeps a journal
    // (PageCommitter::makeReady); it views into `bytes`. Once queued for
    // the journal, the ticket to ask for its fate before the page's commit.
    std::optional<JournalChange> record;
    std::uint64_t journalTicket = 0;

    // Brings the page's bytes to CR LF where they lie and makes the pieces
    // around the insert texts; nothing when they are made already.
    void makePieces();
    // The bytes held in memory for the new contents: their size, or before
    // makePieces close to it; nothing for a page streamed from its file.
    std::size_t size() const noexcept;
    // The new contents' size on disk, close to it for a streamed page.
    std::uint64_t writtenSize() const noexcept;
    // The memory its old bytes and its new stretches hold (the insert texts
    // are shared); nothing for a streamed page.
    std::size_t heldBytes() const noexcept;
    // Whether its pieces hold old bytes with their breaks brought to CR LF:
    // made from its source text, or a stretch converted into `scratch`.
    bool breaksConverted() const noexcept;

private:
    std::size_t insertSize() const noexcept;
};

// Where a page that is ready goes to be replaced. The sink reports the
// page's Files changed line, or its problem, to the view.
class PageSink {
public:
    virtual ~PageSink() = default;
    // Changed when the page was replaced or will be; Problem when not.
    virtual PageOutcome replace(PendingPage page, RunLog& view) = 0;
    // Puts every page held so far in place (a page may come again in one
    // run, under a second mask or another name, and our own lock must not
    // keep it from being read). False when nothing was held.
    virtual bool flushPending() { return false; }
    // A buffer for a page's bytes, one that served an earlier page where the
    // sink keeps them.
    virtual std::unique_ptr<std::string> buffer() { return std::make_unique<std::string>(); }
    // Pages that changed between their read and their replacement and are
    // to be tried again, each path once; the sink forgets them.
    virtual std::vector<std::string> takeChangedPages() { return {}; }
    // A page taken back that could not be replaced after all (it was
    // handed over as changed).
    virtual void retryFailed() {}
};

struct SpliceOptions {
    bool skipUnchanged = false; // leave a page whose bytes would not change
    plat::PageScope scope;      // where pages may lie (see os/pagelock.h)
    // Pages larger than `streamAbove` bytes are read, compared and written
    // `streamChunk` bytes at a time.
    std::size_t streamAbove = kStreamAbove;
    std::size_t streamChunk = kStreamChunk;
    // Without a sink: each page that would change is noted here. With one:
    // only what this plan lets through is written (engine/writeplan.h).
    WritePlan* record = nullptr;
    const WritePlan* plan = nullptr;
};

// One block of a run: its markers, its insert text (read at the first page
// that holds both markers), and the pages found so far that held both.
struct SpliceBlock {
    std::string_view startMarker, endMarker;
    InsertText* insert = nullptr;
    std::uint64_t pagesWithMarkers = 0;
};

// What a run splices into its pages.
struct SpliceJob {
    LineEnds lineEnds = LineEnds::CrLf;
    std::vector<SpliceBlock> blocks;
    // The blocks a page gets (their places in `blocks`, in the job's
    // order), for a page tried again; every block when not set.
    std::function<std::vector<std::size_t>(const std::string& path)> blocksOf;
};

// Splices one file with the given blocks of `job`, all in one read and one
// replacement. A page to be replaced goes to `sink`, which lists it under
// Files changed once it is. Without a sink the run writes nothing: a page
// that would change is handed to RunLog::pageWouldChange
// (RunLog::largePageWouldChange when it is too large to hold) and listed,
// and no page is taken for replacing. First tries again the pages the sink
// gave back (RetryChangedPages).
//
// Each block's markers are looked for in the page as it was read, and a
// page replaces what each pair encloses. With LineEnds::Keep every other
// byte stays; with LineEnds::CrLf every line break becomes CR LF.
//
// A page larger than options.streamAbove is never held whole: its text is
// read a chunk at a time from the open file, searched for the markers, and
// compared with the page or written out the same way, so the memory a page
// takes is bounded whatever its size.
PageOutcome ProcessFile(const std::string& path, SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                        const SpliceOptions& options, PageSink* sink);

// The same for a job of one block.
PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insert,
                        const SpliceOptions& options, PageSink* sink);

// Reads each page that changed while it was replaced again and puts it in
// place alone, at once (everything handed over before it is put in place
// first), until none is given back. The run calls it once more before it
// ends.
void RetryChangedPages(SpliceJob& job, RunLog& view, const SpliceOptions& options, PageSink& sink);

} // namespace sw
