#include "ScreenLayout.h"

QStringList fitScreen(const QString &heading, const QStringList &table, const QStringList &events, int columns,
                      int lines)
{
    QStringList out;
    out << heading;
    if (lines <= 0 || columns <= 0) {
        out << QString() << table;
        if (!events.isEmpty())
            out << QString() << "events:" << events;
        return out;
    }
    // The last line stays free: the cursor rests there, and nothing scrolls.
    int room = lines - 2;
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
        out << QString("... %1 more variable(s): the terminal is too small to show them").arg(rows.size() - shown);
        room = 0;
    }
    if (room >= 3 && !events.isEmpty()) {
        out << QString() << "events:";
        room -= 2;
        out << events.mid(qMax(0, events.size() - room));
    }
    for (QString &line : out)
        line.truncate(columns);
    return out;
}
