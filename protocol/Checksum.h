// The additive checksum that closes every request frame.
#ifndef CORVALIN_CHECKSUM_H
#define CORVALIN_CHECKSUM_H

#include <QByteArray>

namespace Protocol {

// Plain unsigned sum of the first count bytes (count taken as 16 bits, and
// never beyond the array); callers keep its low 8 bits.
int checksum(const QByteArray &bytes, int count);

} // namespace Protocol

#endif
