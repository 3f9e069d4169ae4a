#include "DecimalParts.h"

#include <QString>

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
    // QString::number is locale-independent, unlike printf under a locale.
    const QString text = QString::number(double(value), 'g', 6);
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
