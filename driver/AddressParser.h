// Address texts: hexadecimal register addresses for word types, decimal status
// bit numbers (protocol/StatusBits.h) for bit variables.
#ifndef CORVALIN_ADDRESSPARSER_H
#define CORVALIN_ADDRESSPARSER_H

#include <QString>

namespace Address {

// Returns the address, or -1 when the text is not valid for the selector
// (a data type: 0 selects the bit numbers, anything else hexadecimal).
int parse(int selector, const QString &text);

} // namespace Address

#endif
