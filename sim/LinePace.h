// The time a paced line takes to carry bytes: 10 bits a byte (start, 8 data,
// stop) at the baud rate, in nanoseconds. Rounded so that the simulated line
// is never faster than a real one: a byte counts as carried only once all of
// its bits have been.
#ifndef CORVALIN_SIM_LINEPACE_H
#define CORVALIN_SIM_LINEPACE_H

#include <QtGlobal>

namespace Device {

// The line time of that many bytes; 0 for an unpaced line (baud 0).
qint64 lineTimeNs(qint64 bytes, int baud);

// The whole bytes the line has carried that long after it began.
qint64 bytesCarried(qint64 ns, int baud);

} // namespace Device

#endif
