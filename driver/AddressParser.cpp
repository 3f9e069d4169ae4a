#include "driver/AddressParser.h"

namespace Address {

namespace {
// The status bits a bit variable may name.
const int BitNumbers[] = { 2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39 };
}

int parse(int selector, const QString &text)
{
    bool ok = false;
    if (selector != 0) {
        const int value = text.toInt(&ok, 16);
        return ok ? value : -1;
    }
    const int bit = text.toInt(&ok, 10);
    if (!ok)
        return -1;
    for (int known : BitNumbers) {
        if (bit == known)
            return bit;
    }
    return -1;
}

} // namespace Address
