// Text as a terminal shows it. Names, units and descriptions come from a
// variables file, and write values from the web panel or a broker: any of
// them may hold control characters, which a terminal would take as commands.
#ifndef CORVALIN_HOST_TERMINALTEXT_H
#define CORVALIN_HOST_TERMINALTEXT_H

#include <QString>

// The text with every control character (C0, DEL, C1: a line end, a tab, an
// escape) shown as U+FFFD, one character for one, so that it only prints.
QString terminalSafe(const QString &text);
// The same, but the line ends of a text of several lines stay.
QString terminalSafeLines(const QString &text);

#endif
