// How the device holds a floating-point value: two words, the digits after
// the decimal point written as an integer (F) and the integer part (I).
#ifndef CORVALIN_SIM_DECIMALPARTS_H
#define CORVALIN_SIM_DECIMALPARTS_H

#include <QtGlobal>

namespace Device {

struct DecimalParts
{
    quint16 fraction; // F, kept at the value's first address
    quint16 integer;  // I, kept at the next address
};

// The parts a value is stored as: the value printed with 6 significant digits
// in general notation as printf's "%.6g" does, an exact tie to the even
// digit, and split at the point (12.5 -> F 5, I 12; -3.25 -> F 25, I 0xFFFD;
// 100000.5 -> "100000" -> F 0, I 100000 & 0xFFFF; 1000000 -> "1e+06" -> F 0,
// I 0). Each part keeps its low 16
// bits; a part that is not a plain decimal integer becomes 0.
DecimalParts decimalParts(float value);

// The value two stored words mean: the text "I.F" with both words unsigned.
float partsValue(quint16 fraction, quint16 integer);

} // namespace Device

#endif
