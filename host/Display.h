// Where the poll tool's output goes: a table redrawn in place on a terminal,
// plain lines for pipes, or JSON lines; events and trace lines in all three.
#ifndef CORVALIN_HOST_DISPLAY_H
#define CORVALIN_HOST_DISPLAY_H

#include "Output.h"
#include "SummaryText.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Display
{
public:
    enum Mode {
        Table,
        Plain,
        Json
    };
    explicit Display(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }

    // An event: its JSON form in JSON mode, else its text (nothing when empty).
    void event(const QJsonObject &json, const QString &text);
    // The last word of a run: after the final table, or as the last line.
    void closing(const QJsonObject &json, const SummaryText &text);
    // Lines of text (plain and table modes), written in pieces of bounded size.
    void writeLines(const SummaryText &text);
    // A trace line (plain and table modes; in JSON mode the exchange events carry the trace).
    void trace(const QString &text);
    // The state of every variable, as table or as plain lines.
    void refresh(qint64 nowMs, const QString &heading, int rowCount, const std::function<VarRow(int index)> &row);
    // Wall-clock time of t = 0: every JSON line then carries ts, the ISO time
    // of its t_ms (lines without t_ms, the time they are written).
    void setWallStart(qint64 msSinceEpoch) { wallStartMs_ = msSinceEpoch; }
    // A message on stderr; in JSON mode also an "error" event on stdout.
    void error(const QString &text, int exitCode);
    // Standard output can no longer be written (e.g. the reader of a pipe left).
    bool broken() const { return broken_; }
    // Why, when it is not that the reader left: "No space left on device".
    QString writeError() const { return writeError_; }

private:
    void writeLine(const QString &line);
    void writeOut(const QByteArray &bytes);

    class PieceWriter
    {
    public:
        explicit PieceWriter(Display *display);
        ~PieceWriter();
        PieceWriter(const PieceWriter &) = delete;
        PieceWriter &operator=(const PieceWriter &) = delete;
        void line(const QString &text);

    private:
        Display *display_;
        QByteArray bytes_;
    };

    Mode mode_;
    QStringList recent_; // events under the table
    bool drawn_ = false;
    bool resizeWatched_ = false;
    bool broken_ = false;
    QString writeError_;
    qint64 wallStartMs_ = -1;
};

#endif
