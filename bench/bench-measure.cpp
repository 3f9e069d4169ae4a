// Runs one program and records what it cost: wall time and the CPU time the
// kernel accounted to it (user and system, from wait4), written as one line
// to a file so that the program's own output stays untouched. SIGTERM and
// SIGINT are passed on to the program, so a server can be stopped through
// this wrapper and still be measured.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile pid_t child = -1;

void passOn(int signal)
{
    if (child > 0)
        kill(child, signal);
}

double seconds(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: %s RESULT_FILE -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const char *resultFile = argv[1];

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = passOn;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench-measure: fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::perror("bench-measure: exec");
        _exit(127);
    }
    child = pid;

    int status = 0;
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench-measure: wait4");
            return 1;
        }
    }
    const double elapsed = now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    FILE *out = std::fopen(resultFile, "w");
    if (!out) {
        std::perror("bench-measure: result file");
        return 1;
    }
    std::fprintf(out, "elapsed_s %.6f user_s %.6f sys_s %.6f exit %d\n", elapsed, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), code);
    std::fclose(out);
    return code;
}
