// The data types by size, and the address of one unit of a longer value.
#ifndef CORVALIN_PROTOCOL_DATATYPES_H
#define CORVALIN_PROTOCOL_DATATYPES_H

#include <QtGlobal>

#include "corvalin/CorvalinApi.h"

namespace Protocol {

// One 16-bit register a value.
constexpr bool is16Bit(int dataType)
{
    return dataType == TypeInt16 || dataType == TypeInt16W;
}

// Two registers a value, addressed by the first: the 32-bit integers and the
// floating-point value.
constexpr bool is32Bit(int dataType)
{
    return dataType == TypeInt32 || dataType == TypeInt32W || dataType == TypeFloat;
}

// Bytes of one value in the cache and at the host interface (little-endian):
// 1 for a bit, 2 for a 16-bit register, 4 for a 32-bit or floating-point
// value, 0 for a type the driver does not know.
constexpr int valueBytes(int dataType)
{
    return dataType == TypeBit ? 1 : is16Bit(dataType) ? 2 : is32Bit(dataType) ? 4 : 0;
}

// The address step units after base. Addresses wrap like the 32-bit numbers
// they are instead of overflowing.
inline int unitAddress(int base, qint64 step)
{
    return int(uint(base) + uint(step));
}

} // namespace Protocol

#endif
