// What a step of a page's replacement came to: done, the page changed since
// it was read, or a failure with the system's error and the text the user
// sees. The write path hands these up instead of throwing; the run's edge
// (the batch writer, ProcessFile) turns them into log lines.
#pragma once

#include <string>

namespace sw::plat {

class [[nodiscard]] WriteResult {
public:
    enum class Kind { Done, PageChanged, Failed };

    WriteResult() = default;
    // The system's error `osError` (the reason is its text), or that error
    // behind what could not be done: "could not keep the owner (...)".
    static WriteResult failed(int osError);
    static WriteResult failed(const char* what, int osError);
    // A failure whose reason the system has no number for.
    static WriteResult failed(std::string reason) { return WriteResult(Kind::Failed, 0, std::move(reason)); }
    // The page is no longer the file that was read: someone wrote to it, or
    // put another file in its place.
    static WriteResult pageChanged() { return WriteResult(Kind::PageChanged, 0, "the file changed since it was read"); }

    bool ok() const noexcept { return m_kind == Kind::Done; }
    Kind kind() const noexcept { return m_kind; }
    int osError() const noexcept { return m_osError; }
    const std::string& reason() const noexcept { return m_reason; }

private:
    WriteResult(Kind kind, int osError, std::string reason)
        : m_kind(kind), m_osError(osError), m_reason(std::move(reason))
    {
    }

    Kind m_kind = Kind::Done;
    int m_osError = 0;
    std::string m_reason;
};

} // namespace sw::plat
