// Text as a terminal shows it. Names, units and descriptions come from a
// variables file, and write values from the web panel or a broker: any of
// them may hold control characters, which a terminal would take as commands,
// and characters that take two columns (Chinese, Japanese, Korean) or none.
#ifndef CORVALIN_HOST_TERMINALTEXT_H
#define CORVALIN_HOST_TERMINALTEXT_H

#include <QString>

// The text with every control character (C0, DEL, C1: a line end, a tab, an
// escape) shown as U+FFFD, one character for one, so that it only prints.
QString terminalSafe(const QString &text);
// The same, but the line ends of a text of several lines stay.
QString terminalSafeLines(const QString &text);

// The columns a terminal gives the text: two for an East Asian wide or
// fullwidth character, none for a combining mark or a zero-width one, one
// for any other (a control character too, as terminalSafe shows it).
int columnsOf(const QString &text);

// The longest start of the text that takes at most `columns` columns; a
// character is never split (of the two halves of a wide one, or of a pair).
QString leftColumns(const QString &text, int columns);

// The text with spaces after it (before it, alignRight) up to `columns` columns.
QString padColumns(const QString &text, int columns, bool alignRight = false);

#endif
