#include "ScreenLayout.h"

#include "TerminalText.h"

namespace {

// The heading on as many lines as the width needs, broken between its parts
// (they are set apart by two spaces), so that the counts stay in sight; a
// part too wide for a line is broken after its commas, and a piece still too
// wide between its words, so that no number of it is cut.
QStringList headingLines(const QString &heading, int columns)
{
    QStringList pieces; // each with the gap before it
    for (const QString &part : heading.split("  ", Qt::SkipEmptyParts)) {
        QString gap = "  ";
        const QString text = part.trimmed();
        const QStringList clauses = columnsOf(text) > columns ? text.split(", ") : QStringList(text);
        for (int i = 0; i < clauses.size(); ++i) {
            const QString clause = clauses.at(i) + (i + 1 < clauses.size() ? "," : "");
            const QStringList words =
                columnsOf(clause) > columns ? clause.split(' ', Qt::SkipEmptyParts) : QStringList(clause);
            for (const QString &word : words) {
                pieces << gap + word;
                gap = " ";
            }
        }
    }
    QStringList out;
    QString line;
    for (const QString &piece : qAsConst(pieces)) {
        const QString word = piece.trimmed();
        const QString next = line.isEmpty() ? word : line + piece;
        if (!line.isEmpty() && columnsOf(next) > columns) {
            out << line;
            line = word;
        } else {
            line = next;
        }
    }
    out << line;
    return out;
}

// An event too long for a line ends in "..." where a word ends: a number
// cut short would read as another number.
QString cutBetweenWords(const QString &line, int columns)
{
    if (columnsOf(line) <= columns || columns <= 3)
        return line;
    // The last word end that leaves room for the dots (a space in the
    // column right after the kept text is one).
    const QString room = leftColumns(line, columns - 2);
    const int end = room.lastIndexOf(' ');
    QString kept = end > 0 ? room.left(end) : leftColumns(line, columns - 3);
    while (kept.endsWith(' '))
        kept.chop(1);
    return kept + "...";
}

} // namespace

QStringList fitScreen(const QString &heading, const QStringList &table, const QStringList &events, int columns,
                      int lines)
{
    QStringList out;
    if (lines <= 0 || columns <= 0) {
        out << heading << QString() << table;
        if (!events.isEmpty())
            out << QString() << "events:" << events;
        return out;
    }
    // The heading first, however small the terminal; then the rest in the
    // room left. The last line stays free: the cursor rests there, and
    // nothing scrolls.
    const QStringList head = headingLines(heading, columns).mid(0, qMax(1, lines - 1));
    out << head;
    int room = lines - 1 - head.size();
    if (room >= 4) {
        out << QString();
        --room;
    }
    if (room > 0 && !table.isEmpty()) {
        out << table.first();
        --room;
    }
    const QStringList rows = table.mid(1);
    if (rows.size() <= room) {
        out << rows;
        room -= rows.size();
    } else if (room > 0) {
        const int shown = room - 1;
        out << rows.mid(0, shown);
        out << cutBetweenWords(
            QString("... %1 more variable(s): the terminal is too small to show them").arg(rows.size() - shown),
            columns);
        room = 0;
    }
    if (room >= 3 && !events.isEmpty()) {
        out << QString() << "events:";
        room -= 2;
        for (const QString &event : events.mid(qMax(0, events.size() - room)))
            out << cutBetweenWords(event, columns);
    }
    for (QString &line : out)
        line = leftColumns(line, columns);
    return out;
}
