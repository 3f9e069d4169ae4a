// Fits the live table to the terminal: the heading (with the run's counts,
// on two lines or more when the terminal is narrow) always, then the table's header and as many rows as the height allows with
// a line saying how many more there are, the recent events in what is left,
// and every line cut to the width, so that a redraw never scrolls.
#ifndef CORVALIN_HOST_SCREENLAYOUT_H
#define CORVALIN_HOST_SCREENLAYOUT_H

#include <QString>
#include <QStringList>

// table: its header line, then one line per variable. columns or lines 0:
// the terminal's size is unknown, nothing is cut.
QStringList fitScreen(const QString &heading, const QStringList &table, const QStringList &events, int columns,
                      int lines);

#endif
