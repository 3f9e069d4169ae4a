#include "Display.h"

#include "ScreenLayout.h"
#include "TerminalText.h"
#include "WallClock.h"
#include "WholeWrite.h"

#include <QDateTime>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Columns of the terminal on standard output; 0 when it does not say.
int terminalWidth()
{
    struct winsize size = {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int terminalHeight()
{
    struct winsize size = {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

// Output of many lines goes out in pieces of about this size: one write call
// per piece, and no more than a piece held.
const int WritePieceBytes = 64 * 1024;

// Set when the terminal changed its size: the next draw starts from a clear screen.
volatile std::sig_atomic_t resized = 0;

void onResize(int)
{
    resized = 1;
}

} // namespace

void Display::writeOut(const QByteArray &bytes)
{
    if (broken_)
        return;
    // Whole, so that no line is cut and the summary still follows a stop.
    const int error = writeWhole(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (error == 0)
        return;
    broken_ = true;
    // A reader that left ends the run as it asked; anything else is a failure.
    if (error != EPIPE)
        writeError_ = QString::fromLocal8Bit(std::strerror(error));
}

// Lines gathered and written a piece at a time: one write per piece of a
// long text, not one per line.
Display::PieceWriter::PieceWriter(Display *display) : display_(display)
{
    bytes_.reserve(2 * WritePieceBytes);
}

Display::PieceWriter::~PieceWriter()
{
    if (!bytes_.isEmpty())
        display_->writeOut(bytes_);
}

void Display::PieceWriter::line(const QString &text)
{
    bytes_ += terminalSafeLines(text).toLocal8Bit();
    bytes_ += '\n';
    if (bytes_.size() >= WritePieceBytes) {
        display_->writeOut(bytes_);
        bytes_.resize(0);
    }
}

void Display::writeLine(const QString &line)
{
    writeOut(terminalSafeLines(line).toLocal8Bit() + '\n');
}

void Display::event(const QJsonObject &json, const QString &text)
{
    if (mode_ == Json) {
        QJsonObject stamped = json;
        const QJsonValue t = json.value("t_ms");
        stamped["ts"] = isoUtc(t.isDouble() && wallStartMs_ >= 0 ? wallStartMs_ + static_cast<qint64>(t.toDouble())
                                                                 : QDateTime::currentMSecsSinceEpoch());
        writeOut(jsonLine(stamped));
    } else if (!text.isEmpty()) {
        if (mode_ == Plain) {
            writeLine(text);
        } else {
            recent_.append(text);
            while (recent_.size() > 8)
                recent_.removeFirst();
        }
    }
}

void Display::closing(const QJsonObject &json, const SummaryText &text)
{
    if (mode_ == Json)
        event(json, QString());
    else
        writeLines(text);
}

void Display::writeLines(const SummaryText &text)
{
    PieceWriter out(this);
    text.write([&](const QString &line) { out.line(line); });
}

void Display::trace(const QString &text)
{
    if (mode_ != Json)
        writeLine(text);
}

void Display::refresh(qint64 nowMs, const QString &heading, int rowCount, const std::function<VarRow(int index)> &row)
{
    if (mode_ == Json)
        return;
    if (mode_ == Plain) {
        PieceWriter out(this);
        for (int i = 0; i < rowCount; ++i)
            out.line(terminalSafe(plainLine(nowMs, row(i))));
        return;
    }
    // Home the cursor, overwrite each line and clear what the last draw left;
    // after a resize start from a clear screen. The screen never scrolls, so
    // nothing of a redraw ends up in the scrollback.
    if (!resizeWatched_) {
        struct sigaction action = {};
        action.sa_handler = onResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
        resizeWatched_ = true;
    }
    const bool clear = !drawn_ || resized;
    resized = 0;
    drawn_ = true;
    QList<VarRow> rows;
    for (int i = 0; i < rowCount; ++i)
        rows.append(row(i));
    QString screen = clear ? "\x1b[H\x1b[2J" : "\x1b[H";
    const int columns = terminalWidth();
    for (const QString &line : fitScreen(heading, tableLines(rows, columns), recent_, columns, terminalHeight()))
        screen += "\x1b[2K" + terminalSafe(line) + "\n";
    screen += "\x1b[J";
    writeOut(screen.toLocal8Bit());
}

void Display::error(const QString &text, int exitCode)
{
    const QByteArray bytes = terminalSafeLines("corvalin-poll: " + text).toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    if (mode_ == Json) {
        QJsonObject o;
        o["event"] = "error";
        o["message"] = text;
        o["exit_code"] = exitCode;
        event(o, QString());
    }
}
