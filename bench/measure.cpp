// Runs one command and reports its wall, user and system time and its peak
// memory. The benchmark's runner could ask the kernel itself, but a process
// started from a large interpreter inherits that interpreter's peak resident
// size in its rusage; started from this small program, it does not.
//
// usage: sw-measure REPORT_FILE COMMAND [ARG ...]
// REPORT_FILE gets one line: wall_s user_s sys_s peak_kib exit_status
// (exit_status is 128 + the signal number when the command was killed).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: sw-measure REPORT_FILE COMMAND [ARG ...]\n", stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("sw-measure: fork");
        return 2;
    }
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "sw-measure: %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("sw-measure: wait4");
            return 2;
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) {
        std::fprintf(stderr, "sw-measure: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::fprintf(report, "%.6f %.6f %.6f %ld %d\n", wall.count(), seconds(usage.ru_utime), seconds(usage.ru_stime),
                 usage.ru_maxrss, code);
    return std::fclose(report) == 0 ? 0 : 2;
}
