// Runs one program and records what it cost: wall time, the CPU time the
// kernel accounted to it (user and system, from wait4) and its peak resident
// memory, written as one line to a file so that the program's own output
// stays untouched. SIGTERM and SIGINT are passed on to the program, so a
// server can be stopped through this wrapper and still be measured.
//
// With --window SECONDS it also measures a stretch of the program's steady
// work, its start and end left out: once the program has made 50 write
// calls (a poll host writes once per exchange), its CPU time (the kernel's
// nanosecond run time of all its threads) and its read and write calls are
// taken just after its next write, and again just after the first write
// SECONDS later, with its resident memory (VmRSS) at that moment: the
// steady figure beside the peak of the whole run.
//
//   bench-measure RESULT_FILE [--window SECONDS] -- PROGRAM [ARGS...]
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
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

// What the window needs of the program at one instant.
struct Sample
{
    double t = 0;
    double cpu = 0; // seconds
    long long reads = -1;
    long long writes = -1;
    long rssKb = -1; // only taken at the end of the window
};

// The program's resident memory now, in kB; -1 when it cannot be read.
long residentKb(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    }
    std::fclose(f);
    return kb;
}

bool sample(pid_t pid, Sample *s)
{
    s->t = now();
    const std::string dir = "/proc/" + std::to_string(pid);
    FILE *io = std::fopen((dir + "/io").c_str(), "r");
    if (!io)
        return false;
    char key[64];
    long long value = 0;
    while (std::fscanf(io, "%63[^:]: %lld\n", key, &value) == 2) {
        if (std::strcmp(key, "syscr") == 0)
            s->reads = value;
        else if (std::strcmp(key, "syscw") == 0)
            s->writes = value;
    }
    std::fclose(io);
    DIR *tasks = opendir((dir + "/task").c_str());
    if (!tasks)
        return false;
    long long ns = 0;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = std::fopen((dir + "/task/" + e->d_name + "/schedstat").c_str(), "r");
        long long run = 0;
        if (f && std::fscanf(f, "%lld", &run) == 1)
            ns += run;
        if (f)
            std::fclose(f);
    }
    closedir(tasks);
    s->cpu = double(ns) * 1e-9;
    return s->writes >= 0;
}

// The first sample after the program's write count has moved on from the
// one in *s: a window from one write to another spans whole exchanges.
bool nextWrite(pid_t pid, Sample *s, double limit)
{
    const long long writes = s->writes;
    while (now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!sample(pid, s))
            return false;
        if (s->writes != writes)
            return true;
    }
    return false;
}

// Watches the program from a thread while the main thread waits for it.
void watch(pid_t pid, double windowSeconds, Sample *first, Sample *last)
{
    Sample s;
    for (;;) {
        if (!sample(pid, &s))
            return;
        if (s.writes >= 50)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!nextWrite(pid, &s, now() + 1))
        return;
    const Sample start = s;
    const double end = s.t + windowSeconds;
    while (now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(int((end - now()) * 1e6) + 1));
    if (!sample(pid, &s) || !nextWrite(pid, &s, now() + 1))
        return;
    s.rssKb = residentKb(pid);
    *first = start;
    *last = s;
}

} // namespace

int main(int argc, char **argv)
{
    double windowSeconds = 0;
    int dashes = 2;
    if (argc > 3 && std::strcmp(argv[2], "--window") == 0) {
        windowSeconds = std::atof(argv[3]);
        dashes = 4;
    }
    if (argc < dashes + 2 || std::strcmp(argv[dashes], "--") != 0) {
        std::fprintf(stderr, "usage: %s RESULT_FILE [--window SECONDS] -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const char *resultFile = argv[1];
    char **program = argv + dashes + 1;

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
        execvp(program[0], program);
        std::perror("bench-measure: exec");
        _exit(127);
    }
    child = pid;
    Sample first, last;
    std::thread watcher;
    if (windowSeconds > 0)
        watcher = std::thread(watch, pid, windowSeconds, &first, &last);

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
    if (watcher.joinable())
        watcher.join();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    FILE *out = std::fopen(resultFile, "w");
    if (!out) {
        std::perror("bench-measure: result file");
        return 1;
    }
    std::fprintf(out, "elapsed_s %.6f user_s %.6f sys_s %.6f exit %d maxrss_kb %ld", elapsed, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), code, long(usage.ru_maxrss));
    // A window the program did not live through is left out.
    if (windowSeconds > 0 && last.writes >= 0 && first.writes >= 0)
        std::fprintf(out, " window_s %.6f window_cpu_s %.6f window_reads %lld window_writes %lld window_rss_kb %ld",
                     last.t - first.t, last.cpu - first.cpu, last.reads - first.reads, last.writes - first.writes,
                     last.rssKb);
    std::fprintf(out, "\n");
    std::fclose(out);
    return code;
}
