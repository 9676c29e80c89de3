// Permission bits do not stop root, and the suites run as root. To see what
// a folder without read access does, run the code in a child process that
// has given up root (user and group "nobody"); as any other user, run it here.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace sw::test {

// The body's result, or nothing when the child could not drop root. The body
// must not use gtest assertions: only its returned text reaches the parent,
// and a child that fails otherwise returns a text no test expects.
inline std::optional<std::string> runWithoutRoot(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return body();
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        int rc = 0;
        try {
            const std::string out = body();
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
                if (n <= 0)
                    ::_exit(4);
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            rc = 5;
        }
        ::close(fds[1]);
        ::_exit(rc);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed, status " + std::to_string(status) + ">"; // never what a test expects
    return out;
}

} // namespace sw::test
