// The job file kept with a site (TOML, by default "splicewright.toml"): one
// start folder and, per [[block]], an insert file, two markers and masks.
// loadJobFile reads it whole into a Job, resolving the paths in it against
// the job file's own folder, so that the job means the same from wherever
// it is run. Every problem is a JobFileError that names the file and, where
// there is one, the line; nothing else is read or touched on the way.
//
//   start-dir = "public"          # default: the job file's folder
//   exclude   = ["node_modules"]  # default: none
//   line-ends = "keep"            # or "crlf"; default "keep"
//   [[block]]
//   insert = "menu.htm"           # required
//   start  = "<!--menu start-->"  # required, not empty
//   end    = "<!--menu end-->"    # required, not empty
//   masks  = ["*.htm", "*.php"]   # required, not empty
//   exclude = ["drafts/*"]        # default: none
#pragma once

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/job.h"

namespace sw {

// The job file's default name, looked for by findJobFile.
inline constexpr const char* kJobFileName = "splicewright.toml";

class JobFileError : public AppError {
public:
    // what() is "FILE:LINE: MESSAGE", or "FILE: MESSAGE" for line 0 (a
    // problem of the whole file, such as one that cannot be read).
    JobFileError(std::string file, int line, std::string message);
    const std::string& file() const noexcept { return m_file; }
    int line() const noexcept { return m_line; }
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_file;
    int m_line;
    std::string m_message;
};

// Reads and checks the job file. Relative paths in it (start-dir, each
// block's insert) are taken from the job file's folder; the returned Job's
// source is `path` as given. Throws JobFileError.
Job loadJobFile(const std::string& path);

// The first "splicewright.toml" in `fromFolder` or, going up, one of its
// parents, which is not a folder itself; nothing when there is none up to
// the root. `fromFolder` should be absolute (the current folder), or the
// search ends where its text ends.
std::optional<std::string> findJobFile(const std::string& fromFolder);

} // namespace sw
