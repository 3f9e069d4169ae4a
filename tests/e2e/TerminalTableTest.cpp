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

// What the host drew on a pseudo-terminal, before and after it was resized.
struct Drawn
{
    QByteArray before, after;
};

// Runs the host on a pseudo-terminal of the first size until it has drawn
// `draws` screens; then, when a second size is given, resizes the terminal
// to it and lets it draw `draws` more.
Drawn onTerminal(const QString &vars, const QString &errors, winsize size, int draws, winsize resized = winsize())
{
    Drawn out;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return out;
    const QByteArray slavePath = ptsname(master);
    EXPECT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, slavePath.constData(), O_RDWR | O_NOCTTY, 0);
    const QByteArray errorPath = errors.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QList<QByteArray> storage = {CORVALIN_POLL_PATH, vars.toLocal8Bit(), "--duration", "12", "--interval", "100",
                                 "--sim-args",       "--no-life"};
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, CORVALIN_POLL_PATH, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(spawned);
    if (!spawned) {
        close(master);
        return out;
    }

    const bool resize = resized.ws_col > 0;
    QElapsedTimer clock;
    clock.start();
    bool resizedYet = false;
    for (;;) {
        // Resize once a few screens are drawn (however slow the machine).
        if (resize && !resizedYet && (out.before.count("\x1b[H") >= draws || clock.elapsed() > 8000)) {
            ioctl(master, TIOCSWINSZ, &resized);
            kill(pid, SIGWINCH);
            resizedYet = true;
        }
        pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            (resizedYet ? out.after : out.before).append(buffer, int(n));
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        // Enough screens (after the resize): stop the run.
        if ((resize ? out.after : out.before).count("\x1b[H") >= draws && pid > 0)
            kill(pid, SIGTERM);
        if (clock.elapsed() > 20000) {
            kill(pid, SIGKILL);
            break;
        }
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    close(master);
    return out;
}

winsize terminalSize(unsigned short columns, unsigned short rows)
{
    winsize size = {};
    size.ws_col = columns;
    size.ws_row = rows;
    return size;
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
    const Drawn drawn = onTerminal(vars, dir.filePath("stderr"), terminalSize(80, 24), 5, terminalSize(60, 10));
    const QByteArray &before = drawn.before;
    const QByteArray &after = drawn.after;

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

// Names, units and descriptions are the variables file's, whatever it holds:
// none of their characters moves the cursor, clears a line or sets a colour.
TEST_F(EndToEnd, TextsOfTheVariablesFileNeverDriveTheTerminal)
{
    const QString vars = file("vars.json", R"({"variables": [
      {"name": "red\u001b[31m", "type": "int16", "address": "100", "unit": "bar\u009b2J",
       "description": "first line\nsecond\tline\r"},
      {"name": "level", "type": "int16", "address": "102"}
    ]})");
    const Drawn drawn = onTerminal(vars, dir.filePath("stderr"), terminalSize(120, 24), 3);
    // What is left once the host's own sequences are taken out: home, clear
    // the line, clear below, clear the screen.
    QByteArray rest = drawn.before;
    for (const char *own : {"\x1b[H", "\x1b[2K", "\x1b[J", "\x1b[2J"})
        rest.replace(own, "");
    ASSERT_TRUE(rest.contains("level")) << rest.toStdString();
    const QString text = QString::fromUtf8(rest);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        EXPECT_TRUE((u >= 0x20 && (u < 0x7F || u > 0x9F)) || c == '\n' || c == '\r')
            << "control character " << u << " on the terminal";
    }
    // One line per variable: the description's line end is not one.
    for (const QStringList &screen : screens(drawn.before)) {
        const QStringList rows = screen.filter("red");
        ASSERT_EQ(rows.size(), 1) << screen.join('|').toStdString();
        EXPECT_TRUE(rows.first().contains("second")) << rows.first().toStdString();
    }
}

} // namespace
