/*
 * Formats what the poll tool prints: hex bytes, JSON lines, time stamps, and variables as a table
 * or as single lines. The table is laid out in terminal columns, not characters, and fitted to a
 * width in steps: descriptions are dropped first, then values are shortened, then whole columns go
 * from the right. The stamp format is shared by all callers and is set once through setLineStamps
 * before stamped lines are written.
 */
#include "Output.h"

#include "RunStats.h"
#include "TerminalText.h"
#include "WallClock.h"

#include <QJsonDocument>

QString hexBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        // Through uchar the byte 0xFF is 255 and not a negative number; the width of 2 writes 0A,
        // not A.
        text += QString("%1").arg(static_cast<uchar>(bytes.at(i)), 2, 16, QChar('0')).toUpper();
    }
    return text;
}

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact JSON holds no line breaks, so each object takes exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString listKindName(int listKind)
{
    // Made once: the name is asked for on every exchange.
    static const QString names[] = {QString::fromLatin1("cyclic"), QString::fromLatin1("write"),
                                    QString::fromLatin1("once"), QString::fromLatin1("none")};
    return names[listKind >= 0 && listKind <= 2 ? listKind : 3];
}

QString secondsText(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 3);
}

namespace {

// Until setLineStamps is called, stamps are seconds since the run's start: 12345 ms gives 12.345.
qint64 stampWallStartMs = 0;
bool stampIso = false;

} // namespace

void setLineStamps(qint64 wallStartMs, bool iso)
{
    stampWallStartMs = wallStartMs;
    stampIso = iso;
}

QString stampText(qint64 tMs)
{
    return stampIso ? isoUtc(stampWallStartMs + tMs) : secondsText(tMs);
}

QString ageText(qint64 ageMs)
{
    if (ageMs < 0)
        return "never";
    return QString::number(ageMs / 1000.0, 'f', 1) + "s";
}

namespace {

QString codeCell(int code, bool cutShort)
{
    // The order matters: a negative code means there is none to show, and a lost line hides the
    // code's usual text.
    if (code < 0)
        return "-";
    if (cutShort)
        return QString("%1 line lost").arg(code);
    return isSuccessCode(code) ? QString::number(code) : QString("%1 %2").arg(code).arg(resultCodeText(code));
}

} // namespace

QStringList tableLines(const QList<VarRow> &rows, int maxWidth)
{
    QStringList header = {"NAME", "TYPE", "STN", "ADDR", "VALUE", "CODE", "AGE"};
    QList<QStringList> cells;
    bool described = false;
    for (const VarRow &r : rows) {
        cells.append({r.name, r.type, QString::number(r.stationNo), r.address, r.value, codeCell(r.code, r.cutShort),
                      ageText(r.ageMs)});
        described = described || !r.description.isEmpty();
    }
    // Lays the table out without descriptions first and measures it. They are added only if the
    // widest line, a gap of 2 and the longest description fit. The copied rows have no
    // description, so the inner call does not recurse again. With maxWidth 0 descriptions are left
    // out.
    if (described && maxWidth > 0) {
        QList<VarRow> bare = rows;
        for (VarRow &r : bare)
            r.description.clear();
        const QStringList plain = tableLines(bare, maxWidth);
        int widest = 0;
        for (const QString &line : plain)
            widest = qMax(widest, columnsOf(line));
        int descriptionWidth = QString("DESCRIPTION").size();
        for (const VarRow &r : rows)
            descriptionWidth = qMax(descriptionWidth, columnsOf(r.description));
        if (widest + 2 + descriptionWidth > maxWidth)
            return plain;
        header.append("DESCRIPTION");
        for (int i = 0; i < rows.size(); ++i)
            cells[i].append(rows.at(i).description);
    }
    QList<int> widths;
    for (int c = 0; c < header.size(); ++c) {
        int w = header.at(c).size();
        for (const QStringList &line : cells)
            w = qMax(w, columnsOf(line.at(c)));
        widths.append(w);
    }
    // Too wide for the terminal: the values give way, the longest cut with
    // "..." so that the cut shows, and every row keeps its code and age in sight.
    const int value = 4;
    // Two spaces stand between columns, none after the last.
    int total = 2 * (widths.size() - 1);
    for (int w : qAsConst(widths))
        total += w;
    int shown = header.size();
    if (maxWidth > 0 && total > maxWidth) {
        // Takes the excess from the value column, but never below its header's 5 columns. At a
        // total of 90 for a width of 80, a value column of 20 becomes 10, and longer values keep 7
        // columns plus the dots.
        const int narrower = qMax(widths[value] - (total - maxWidth), header.at(value).size());
        total -= widths[value] - narrower;
        widths[value] = narrower;
        for (QStringList &line : cells) {
            if (columnsOf(line.at(value)) > widths.at(value))
                line[value] = leftColumns(line.at(value), widths.at(value) - 3) + "...";
        }
        // Still too wide: the last columns go whole, so that no cell is
        // shown in part (an age of 12.3s as "1").
        while (shown > 1 && total > maxWidth)
            total -= widths.at(--shown) + 2;
    }
    // Numbers right-aligned, texts left-aligned.
    const QList<bool> right = {false, false, true, false, true, false, true, false};
    // Draws only the first columns, as many as are still shown; the first one stays however narrow
    // the terminal is.
    auto render = [&](const QStringList &line) {
        QStringList parts;
        for (int c = 0; c < shown; ++c)
            parts.append(padColumns(line.at(c), widths.at(c), right.at(c)));
        return parts.join("  ");
    };
    QStringList out;
    out.append(render(header));
    for (const QStringList &line : cells)
        out.append(render(line));
    // Padding of a left-aligned last column would leave blanks at the line's end.
    for (QString &line : out) {
        while (line.endsWith(' '))
            line.chop(1);
    }
    return out;
}

QString plainLine(qint64 nowMs, const VarRow &row)
{
    // All five texts go in with one arg() call, so a "%1" inside a name or value is not replaced
    // in turn.
    return QString("%1 %2 = %3 (code %4, age %5)")
        .arg(stampText(nowMs), row.name, row.value, codeCell(row.code, row.cutShort), ageText(row.ageMs));
}
