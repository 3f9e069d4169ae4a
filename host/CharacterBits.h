// How long one character is on a serial line, in bits: the rule the port's
// timing and the reply timeout share.
#ifndef CORVALIN_HOST_CHARACTERBITS_H
#define CORVALIN_HOST_CHARACTERBITS_H

#include <QString>
#include <QtGlobal>

// Start bit, data bits (5 to 8), parity bit if any, stop bits (1, 1.5 or 2).
inline double characterBits(int dataBits, char parity, const QString &stopBits)
{
    const double stop = stopBits == QLatin1String("2") ? 2 : stopBits == QLatin1String("1.5") ? 1.5 : 1;
    return 1 + qBound(5, dataBits, 8) + (parity != 'N' ? 1 : 0) + stop;
}

#endif
