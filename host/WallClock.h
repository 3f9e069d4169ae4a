// Wall-clock time as the poll tool writes it: ISO 8601 in UTC with
// milliseconds, the form of every ts field, CSV time and --timestamps iso.
#ifndef CORVALIN_HOST_WALLCLOCK_H
#define CORVALIN_HOST_WALLCLOCK_H

#include <QString>

// "2026-12-30T07:56:00.123Z"
QString isoUtc(qint64 msSinceEpoch);

#endif
