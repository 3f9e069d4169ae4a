// The live table on a real (pseudo-)terminal of 80x24 with 50 variables: the
// heading and the counts always on screen, rows up to the height with "N more",
// no line wider than the terminal, and the table following a resize.
#include "HostRun.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

// The screens drawn: each redraw starts by homing the cursor; escape
// sequences are left out, and what follows the last draw (the summary) too.
QList<QStringList> screens(const QByteArray &output)
{
    static const QRegularExpression escapes("\x1b\\[[0-9;?]*[A-Za-z]");
    QList<QStringList> found;
    int at = output.indexOf("\x1b[H");
    while (at >= 0) {
        const int next = output.indexOf("\x1b[H", at + 3);
        QByteArray draw = output.mid(at, next < 0 ? -1 : next - at);
        const int end = draw.indexOf("\x1b[J");
        if (end >= 0)
            draw = draw.left(end);
        QString text = QString::fromUtf8(draw).remove(escapes).remove('\r');
        QStringList lines = text.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        found << lines;
        at = next;
    }
    return found;
}

TEST_F(EndToEnd, TheLiveTableFitsTheTerminal)
{
    QByteArray json = "{\"variables\": [";
    for (int i = 0; i < 50; ++i)
        json += QString("%1{\"name\": \"variable_%2\", \"type\": \"int16\", \"address\": \"%3\"}")
                    .arg(i ? ", " : "")
                    .arg(i)
                    .arg(0x100 + i, 0, 16)
                    .toUtf8();
    const QString vars = file("vars.json", json + "]}");

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QByteArray slavePath = ptsname(master);
    winsize size = {};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, slavePath.constData(), O_RDWR | O_NOCTTY, 0);
    const QByteArray errors = dir.filePath("stderr").toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QList<QByteArray> storage = {CORVALIN_POLL_PATH, vars.toLocal8Bit(), "--duration", "12", "--interval", "100",
                                 "--sim-args",       "--no-life"};
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, CORVALIN_POLL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    QByteArray before, after;
    QElapsedTimer clock;
    clock.start();
    bool resizedYet = false;
    for (;;) {
        // Resize once a few screens are drawn (however slow the machine).
        if (!resizedYet && (before.count("\x1b[H") >= 5 || clock.elapsed() > 8000)) {
            size.ws_col = 60;
            size.ws_row = 10;
            ioctl(master, TIOCSWINSZ, &size);
            kill(pid, SIGWINCH);
            resizedYet = true;
        }
        pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            (resizedYet ? after : before).append(buffer, int(n));
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        // Enough screens after the resize: stop the run.
        if (resizedYet && after.count("\x1b[H") >= 5 && pid > 0)
            kill(pid, SIGTERM);
        if (clock.elapsed() > 20000) {
            kill(pid, SIGKILL);
            break;
        }
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    close(master);

    // The last draw before the resize may be cut off by it.
    QList<QStringList> big = screens(before);
    ASSERT_GE(big.size(), 3);
    big.removeLast();
    for (const QStringList &screen : big) {
        EXPECT_LE(screen.size(), 23);
        EXPECT_TRUE(screen.first().startsWith("corvalin-poll")) << screen.first().toStdString();
        // The counts, on the heading's second line when it does not fit on one.
        EXPECT_TRUE(screen.mid(0, 2).join(' ').contains(QRegularExpression("exchanges \\d+: .* failed")))
            << screen.mid(0, 2).join('|').toStdString();
        EXPECT_EQ(screen.filter("more variable(s)").size(), 1);
        for (const QString &line : screen)
            EXPECT_LE(line.size(), 80) << line.toStdString();
    }
    // After the resize (the first draw may have begun before it was seen).
    const QList<QStringList> small = screens(after).mid(1);
    ASSERT_GE(small.size(), 2);
    for (const QStringList &screen : small) {
        EXPECT_LE(screen.size(), 9);
        EXPECT_TRUE(screen.first().startsWith("corvalin-poll"));
        for (const QString &line : screen)
            EXPECT_LE(line.size(), 60) << line.toStdString();
    }
    EXPECT_TRUE(after.contains("\x1b[2J")) << "no clear screen after the resize";
}

} // namespace
