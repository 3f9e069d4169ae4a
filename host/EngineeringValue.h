// Engineering values: a register's raw number turned into what a person reads
// (raw x scale + offset, with a unit, in a chosen format) and back again for a
// write, refusing a value that no raw register value gives.
#ifndef CORVALIN_HOST_ENGINEERINGVALUE_H
#define CORVALIN_HOST_ENGINEERINGVALUE_H

#include "ValueCodec.h"

#include <QJsonValue>
#include <QList>
#include <QString>

// How the raw bits of an integer variable are read and written out: dec as a
// signed number, unsigned, hex and bin as the unsigned bits in base 16 or 2.
enum class ValueFormat {
    Dec,
    Hex,
    Unsigned,
    Bin
};

bool parseValueFormat(const QString &text, ValueFormat *format);
QString valueFormatName(ValueFormat format);

// Everything needed to show and write one variable's values.
struct ValueView
{
    int dataType = 1;
    ValueFormat format = ValueFormat::Dec;
    double scale = 1;
    double offset = 0;
    int decimals = 0; // digits after the point of a scaled integer value
    QString unit;

    bool scaled() const { return scale != 1 || offset != 0; }
};

// The format a variable is shown in: its own when it names one; else the
// default, where that applies: bits and floats are always decimal, and a
// scaled value is a quantity, not a bit pattern, so it stays decimal too.
ValueFormat effectiveFormat(int dataType, bool scaled, bool hasOwn, ValueFormat own, ValueFormat fallback);

// Why a variable of the file cannot have this combination; empty when it can.
QString formatConflict(int dataType, bool scaled, bool hasFormat, ValueFormat format);

// Digits after the point that raw x scale + offset needs to be shown exactly:
// the most that scale or offset has (12 for 1e-12), and 9 significant digits
// of one that does not end (9 for 1/3, 12 for 1/3000). The value is shown
// with them, but with 15 significant digits at most (fewer after the point
// for a long integer part, exponent notation past 15 digits before it).
int decimalsFor(double scale, double offset);

// The view of a variable with these settings; decimals filled in.
ValueView makeView(int dataType, ValueFormat format, double scale, double offset, const QString &unit);

// The number a raw value (as decodeValues gives it) stands for: for unsigned,
// hex and bin the bits read unsigned; then scale and offset.
double engineeringValue(const ValueView &view, double raw);

// The value as shown, without the unit: "23.4", "0x00FF", "0b0000000000000101".
QString engineeringText(const ValueView &view, double raw);

// All values of a variable, comma-separated, and "-" when there are none.
QString engineeringTexts(const ValueView &view, const QList<double> &raws);

// The value for JSON: the engineering number (hex and bin give the unsigned bits).
QJsonValue engineeringJson(const ValueView &view, double raw);
// All values of a variable: one number, an array for several, null for none.
QJsonValue engineeringValuesJson(const ValueView &view, const QList<double> &raws);
// All values as shown, with the unit: "23.4 °C", "1, 2 bar", "-".
QString engineeringValuesText(const ValueView &view, const QList<double> &raws);

// "23.4 °C", or just the text without a unit.
QString withUnit(const QString &text, const QString &unit);

// The bytes for a write of an engineering value given as text: converted back
// to the raw value, which must be a whole number in the register's range.
EncodedValue encodeEngineering(const ValueView &view, const QString &text);

#endif
