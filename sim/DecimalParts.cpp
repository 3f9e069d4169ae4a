#include "DecimalParts.h"

#include <QString>

#include <charconv>

namespace Device {

namespace {

// A plain decimal integer: an optional sign and at least one digit, nothing
// else. Anything else (an exponent, spaces) counts as 0.
qint64 plainInteger(const QString &text)
{
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return 0;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (!text[i].isDigit() || text[i].unicode() > '9')
            return 0;
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 0xFFFFFFFFLL)
            return 0;
    }
    return negative ? -value : value;
}

} // namespace

DecimalParts decimalParts(float value)
{
    // printf's "%.6g" in the C locale, as the driver writes the parts of a
    // variant A write: an exact tie rounds to the even digit (100000.5 is
    // "100000"), and the point is "." whatever the locale. QString's own
    // rounding takes ties up, so that the same value written in variant B
    // was held as another number than in variant A.
    char digits[32];
    const std::to_chars_result made =
        std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::general, 6);
    const QString text = QString::fromLatin1(digits, made.ec == std::errc() ? int(made.ptr - digits) : 0);
    const int point = text.indexOf(QLatin1Char('.'));
    DecimalParts parts;
    if (point < 0) {
        parts.fraction = 0;
        parts.integer = quint16(plainInteger(text) & 0xFFFF);
    } else {
        parts.fraction = quint16(plainInteger(text.mid(point + 1)) & 0xFFFF);
        parts.integer = quint16(plainInteger(text.left(point)) & 0xFFFF);
    }
    return parts;
}

float partsValue(quint16 fraction, quint16 integer)
{
    return QString(QString::number(integer) + QLatin1Char('.') + QString::number(fraction)).toFloat();
}

} // namespace Device
