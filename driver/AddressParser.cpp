#include "driver/AddressParser.h"

#include "protocol/StatusBits.h"

namespace Address {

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
    return Protocol::statusBit(bit) ? bit : -1; // a bit variable names a status bit
}

} // namespace Address
