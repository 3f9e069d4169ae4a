// Text the poll tool prints: JSON event lines, the variable table for a
// terminal, plain refresh lines for pipes and logs, and frames in hex.
#ifndef CORVALIN_HOST_OUTPUT_H
#define CORVALIN_HOST_OUTPUT_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What the display shows of one variable.
struct VarRow
{
    QString name;
    QString type;
    int stationNo = 0;
    QString address;
    QString value; // "-" before the first good read
    int code = -1; // last result code, -1 none yet
    // Its exchange was to be repeated (code 0) when the line was lost: no
    // repeat goes out until the line is back.
    bool cutShort = false;
    qint64 ageMs = -1; // since the last good read, -1 never
    QString description;
};

QString hexBytes(const QByteArray &bytes);

// One compact JSON object and a newline.
QByteArray jsonLine(const QJsonObject &object);

QString listKindName(int listKind);
QString ageText(qint64 ageMs);
QString secondsText(qint64 ms); // "12.345"

// The time at the head of plain, trace and event lines: seconds since the
// start ("12.345"), or with iso the wall-clock time in ISO 8601 UTC. Set
// once when the run starts; lines before that show seconds.
void setLineStamps(qint64 wallStartMs, bool iso);
QString stampText(qint64 tMs);

// The table: a header line and one aligned line per variable. Descriptions
// get a last column when some row has one and every line then still fits
// in maxWidth characters (0: no limit known, no descriptions). Values too
// long for maxWidth are cut, ending in "...".
QStringList tableLines(const QList<VarRow> &rows, int maxWidth = 0);

// One refresh line of a variable, for output that is not a terminal.
QString plainLine(qint64 nowMs, const VarRow &row);

#endif
