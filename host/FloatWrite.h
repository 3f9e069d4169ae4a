// What a float write becomes on the device: the value travels as two 16-bit
// words, the integer part and the digits after the point read as an integer,
// taken from its text with six significant digits. Negative values, integer
// parts above 65535, texts in exponent form, fractions with leading zeros
// (1.05 is carried as 1.5) or above 65535 (0.123456 is carried as 0.5792) and
// values needing more digits do not come back as they were written; the host
// refuses those unless --force is given.
#ifndef CORVALIN_HOST_FLOATWRITE_H
#define CORVALIN_HOST_FLOATWRITE_H

#include "EngineeringValue.h"

#include <QString>

struct FloatOnDevice
{
    float held = 0;    // the value the device would hold, read back
    bool exact = true; // held equals the value written
    QString why;       // when not exact: which rule it breaks
};

FloatOnDevice floatOnDevice(float value);

// Why the device would hold another value than the write of these encoded
// bytes carries ("the device would hold 65533.25, not -3.25: ..."; for a
// scaled variable in its units, with the raw values); empty when it holds
// that value, and for any type other than float. Every way in of a write
// asks it: --write (unless --force), the web panel and the broker.
QString floatWriteProblem(const ValueView &view, const EncodedValue &encoded);

#endif
