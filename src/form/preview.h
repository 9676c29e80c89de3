// A preview: the job run without writing, and what the windows show of it.
// While the run goes, PreviewLog stands between it and the window's run
// view: it passes every call on, lists a page that several masks take only
// once, and keeps each page that would change, in the order found, with the
// unified diff the command-line tool's --diff gives for it. The run notes
// the plan (engine/writeplan.h) in the preview as well, so that GO after it
// writes exactly the pages shown, with exactly the bytes shown.
//
// A preview belongs to the job it was made for: once the job's fields
// differ, it is stale and GO is a normal run.
//
// Both windows show a preview the same way: each page by its name under
// the start directory, a heading with their number, and the diff's bytes
// with a CR and a NUL drawn as their control pictures, since a change of
// line ends would otherwise not be seen.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "engine/writeplan.h"

namespace sw {

// What the diff view shows for a page whose diff was not kept.
inline constexpr const char* kDiffNotKept =
    "(The diff of this file is not shown: the preview's diffs passed the memory set aside for them.)\n";
// The diffs a preview keeps in all; the pages past it are listed and
// planned, only their diffs are not shown.
inline constexpr std::size_t kMaxKeptDiffBytes = 256u << 20;

// What the diff view draws for a CR and a NUL of the diff.
inline constexpr char16_t kShownCr = u'\u240D';
inline constexpr char16_t kShownNul = u'\u2400';
// The heading of the diff view with no preview to show.
inline constexpr const char* kNoPreviewHeading = "No preview: press Preview to see what GO would change.";

// A page of the preview as its list names it: relative to the start
// directory when it lies below it.
std::string previewPageName(const std::string& startDir, const std::string& path);
// The heading over the list of `pages` pages.
std::string previewHeading(std::size_t pages);

class JobPreview {
public:
    explicit JobPreview(JobSettings job) : m_job(std::move(job)) {}
    JobPreview(const JobPreview&) = delete;
    JobPreview& operator=(const JobPreview&) = delete;

    const JobSettings& job() const { return m_job; }
    // Noted by the run that makes the preview (RunOptions::record), on its
    // thread; read by the run after it once that one is over.
    WritePlan& plan() { return m_plan; }
    const WritePlan& plan() const { return m_plan; }

    // The run's side, from its thread: a page that would change.
    void pageWouldChange(const std::string& path, std::string_view before, std::string_view after);
    void largePageWouldChange(const std::string& path);

    // The pages that would change, each once, in the order found.
    std::vector<std::string> pages() const;
    // The diff of a page the preview listed (what --diff prints for it), or
    // empty for a page it did not.
    std::string diff(const std::string& path) const;

private:
    void keep(const std::string& path, std::string diff);

    const JobSettings m_job;
    WritePlan m_plan;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pages;
    std::unordered_map<std::string, std::string> m_diffs;
    std::size_t m_diffBytes = 0;
};

class PreviewLog : public RunLog {
public:
    PreviewLog(RunLog& view, JobPreview& preview) : m_view(view), m_preview(preview) {}

    void clearFilesChanged() override;
    void clearLog() override { m_view.clearLog(); }
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override { m_view.addLog(line); }
    void showMessage(const std::string& text) override { m_view.showMessage(text); }
    void problem(const Problem& p) override { m_view.problem(p); }
    void pageWouldChange(const std::string& path, std::string_view before, std::string_view after) override;
    void largePageWouldChange(const std::string& path) override;
    void batchShown() override { m_view.batchShown(); }
    void progress(const RunSummary& soFar) override { m_view.progress(soFar); }
    void betweenPages(const RunSummary& soFar) override { m_view.betweenPages(soFar); }

private:
    RunLog& m_view;
    JobPreview& m_preview;
    std::set<std::string> m_listed;
};

} // namespace sw
