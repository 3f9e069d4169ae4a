#include "FloatWrite.h"

#include <QtEndian>

#include <charconv>
#include <cmath>

FloatOnDevice floatOnDevice(float value)
{
    FloatOnDevice result;
    // The driver's text of the value: printf's "%.6g" in the C locale, whose
    // exact ties round to even (12345.25 is sent as 12345.2); QString's
    // rounds them up, and told of a value the device would not hold.
    char digits[32];
    const std::to_chars_result made =
        std::to_chars(digits, digits + sizeof digits, static_cast<double>(value), std::chars_format::general, 6);
    const QString text = QString::fromLatin1(digits, made.ec == std::errc() ? int(made.ptr - digits) : 0);
    bool ok = false;
    int integer = 0;
    int fraction = 0;
    if (text.contains('.')) {
        integer = text.section('.', 0, 0).toInt(&ok);
        if (!ok)
            integer = 0;
        fraction = text.section('.', 1).toInt(&ok);
        if (!ok)
            fraction = 0;
    } else {
        integer = text.toInt(&ok);
        if (!ok)
            integer = 0;
    }
    const quint16 iWord = static_cast<quint16>(integer);
    const quint16 fWord = static_cast<quint16>(fraction);
    result.held = (QString::number(iWord) + '.' + QString::number(fWord)).toFloat();
    result.exact = result.held == value;
    if (result.exact)
        return result;
    if (std::isnan(value) || std::isinf(value))
        result.why = "not a number the device can hold";
    else if (value < 0)
        result.why = "negative values cannot be carried";
    else if (text.contains('e'))
        result.why = QString("it is sent in exponent form (%1)").arg(text);
    else if (integer > 65535)
        result.why = "the integer part is above 65535";
    else if (text.section('.', 1).startsWith('0'))
        result.why = QString("the digits after the point are sent as an integer, so the leading zeros of %1 are lost")
                         .arg(text.section('.', 1));
    else if (fraction > 65535)
        result.why = QString("the digits after the point, %1, are above 65535").arg(fraction);
    else
        result.why = QString("it is sent with six significant digits (%1)").arg(text);
    return result;
}

QString floatWriteProblem(const ValueView &view, const EncodedValue &encoded)
{
    if (view.dataType != 5 || !encoded.ok || encoded.bytes.size() != 4)
        return QString();
    const float raw = qFromLittleEndian<float>(encoded.bytes.constData());
    const FloatOnDevice held = floatOnDevice(raw);
    if (held.exact)
        return QString();
    // As the value is shown: 1.05, not the 1.04999995 of its nine digits.
    const QString heldRaw = valueText(5, held.held);
    const QString sentRaw = valueText(5, raw);
    if (!view.scaled())
        return QString("the device would hold %1, not %2: %3").arg(heldRaw, sentRaw, held.why);
    return QString("the device would hold %1 (raw %2), not %3 (raw %4): %5")
        .arg(withUnit(engineeringText(view, held.held), view.unit), heldRaw,
             withUnit(engineeringText(view, raw), view.unit), sentRaw, held.why);
}
