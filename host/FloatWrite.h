// What a float write becomes on the device: the value travels as two 16-bit
// words, the integer part and the digits after the point read as an integer,
// taken from its text with six significant digits. Negative values, integer
// parts above 65535, texts in exponent form, fractions with leading zeros
// (1.05 is carried as 1.5) and values needing more digits do not come back as
// they were written; the host refuses those unless --force is given.
#ifndef CORVALIN_HOST_FLOATWRITE_H
#define CORVALIN_HOST_FLOATWRITE_H

#include <QString>

struct FloatOnDevice
{
    float held = 0;    // the value the device would hold, read back
    bool exact = true; // held equals the value written
    QString why;       // when not exact: which rule it breaks
};

FloatOnDevice floatOnDevice(float value);

#endif
