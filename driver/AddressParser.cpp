#include "driver/AddressParser.h"

#include <climits>

#include "protocol/StatusBits.h"

namespace {

enum {
    NotPlain = -2 // the text needs the general number reading
};

// The value of a text of one to eight ASCII digits of the base (10 or 16),
// as QString::toInt reads it (-1 past the int range), or NotPlain for any
// other text: signs, spaces, prefixes, other digits and longer texts take the
// general way. The host asks for a value's address on every refresh, so the
// common forms are read without building any copy of the text.
int plainNumber(const QString &text, int base)
{
    const int n = text.size();
    if (n == 0 || n > 8)
        return NotPlain;
    const QChar *const c = text.constData();
    uint value = 0; // eight hexadecimal digits still fit
    for (int i = 0; i < n; ++i) {
        const uint u = c[i].unicode();
        const uint lower = u | 0x20;
        uint digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (base == 16 && lower >= 'a' && lower <= 'f')
            digit = lower - 'a' + 10;
        else
            return NotPlain;
        value = value * uint(base) + digit;
    }
    return value > uint(INT_MAX) ? -1 : int(value);
}

int toInt(const QString &text, int base)
{
    const int plain = plainNumber(text, base);
    if (plain != NotPlain)
        return plain;
    bool ok = false;
    const int value = text.toInt(&ok, base);
    return ok ? value : -1;
}

} // namespace

namespace Address {

int parse(int selector, const QString &text)
{
    if (selector != 0)
        return toInt(text, 16);
    const int bit = toInt(text, 10);            // -1, no status bit, when not a number
    return Protocol::statusBit(bit) ? bit : -1; // a bit variable names a status bit
}

} // namespace Address
