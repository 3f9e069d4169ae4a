#include "EngineeringValue.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool is16(int dataType)
{
    return dataType == 1 || dataType == 3;
}
bool isInteger(int dataType)
{
    return dataType >= 1 && dataType <= 4;
}
int bitsOf(int dataType)
{
    return is16(dataType) ? 16 : 32;
}

// The raw bits of a signed value read unsigned.
double unsignedBits(int dataType, double raw)
{
    if (raw >= 0)
        return raw;
    return raw + (is16(dataType) ? 65536.0 : 4294967296.0);
}

EncodedValue refused(const QString &error)
{
    EncodedValue e;
    e.error = error;
    return e;
}

// The most significant digits a value is shown with: as many as a double
// holds for certain, so that no digit shown is noise of the arithmetic.
const int ShownDigits = 15;

QString numberText(double value, int decimals)
{
    if (value != 0 && std::isfinite(value)) {
        // The digits before the point, after rounding to ShownDigits (0 or
        // fewer for a value below 1: -2 for 0.00123).
        const QString e = QString::number(std::fabs(value), 'e', ShownDigits - 1);
        const int before = e.mid(e.indexOf('e') + 1).toInt() + 1;
        if (before > ShownDigits)
            return QString::number(value, 'g', ShownDigits); // 3.2767e+16
        decimals = std::min(decimals, ShownDigits - before);
    }
    QString text = QString::number(value, 'f', decimals);
    // -0.0 is a rounding artefact, not a reading.
    bool zero = true;
    for (const QChar c : text)
        zero = zero && (c == '-' || c == '0' || c == '.');
    if (zero && text.startsWith('-'))
        text.remove(0, 1);
    return text;
}

// Whether text is the value shown for the raw value whole, digit for digit.
bool typedAsShown(const ValueView &view, const QString &text, double wanted, double whole)
{
    if (text.contains('e', Qt::CaseInsensitive))
        return false;
    const int point = text.indexOf('.');
    int digits = point < 0 ? 0 : text.size() - point - 1;
    while (digits > 0 && text.at(point + digits) == '0')
        --digits;
    return digits <= view.decimals && numberText(wanted, view.decimals) == engineeringText(view, whole);
}

// The bytes for text t, the user's text without its unit (which messages quote).
EncodedValue encodeNumber(const ValueView &view, QString t, const QString &text)
{
    if (isInteger(view.dataType) && view.format == ValueFormat::Bin && t.startsWith("0b", Qt::CaseInsensitive)) {
        // Only 0s and 1s: QString's reading also takes a sign and spaces.
        const QString digits = t.mid(2);
        bool ok = !digits.isEmpty()
            && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == '0' || c == '1'; });
        const qint64 v = ok ? digits.toLongLong(&ok, 2) : 0;
        if (!ok)
            return refused(QString("\"%1\" is not a binary number").arg(text));
        t = QString::number(v);
    }
    if (!view.scaled() || view.dataType == 0)
        return encodeValue(view.dataType, t);

    bool ok = false;
    const double wanted = t.toDouble(&ok);
    if (!ok || !std::isfinite(wanted))
        return refused(QString("\"%1\" is not a number").arg(text));
    const double raw = (wanted - view.offset) / view.scale;
    if (view.dataType == 5) {
        // Named as it was given, not by the raw number it comes to.
        if (!std::isfinite(raw) || std::fabs(raw) > std::numeric_limits<float>::max())
            return refused(QString("%1 is out of range: it comes to raw %2, and a float holds -%3 to %3")
                               .arg(withUnit(t, view.unit), QString::number(raw, 'g', 6),
                                    QString::number(std::numeric_limits<float>::max(), 'g', 6)));
        return encodeValue(5, QString::number(raw, 'g', 17));
    }

    // Only the rounding of the arithmetic is forgiven, far less than a step
    // even at the ends of a 32-bit register; and a value typed as it is shown
    // where the display rounds it (a scale of 1/3 shown to 9 digits).
    const double whole = std::round(raw);
    const double slack = 1e-12 * std::max(1.0, (std::fabs(wanted) + std::fabs(view.offset)) / std::fabs(view.scale));
    if (std::fabs(raw - whole) > slack && !typedAsShown(view, t, wanted, whole))
        return refused(QString("%1 is between two register values (steps of %2 from %3): the nearest are %4 and %5")
                           .arg(withUnit(t, view.unit), QString::number(view.scale, 'g', 12),
                                QString::number(view.offset, 'g', 12), engineeringText(view, std::floor(raw)),
                                engineeringText(view, std::ceil(raw))));
    const bool wide = !is16(view.dataType);
    const bool signedRaw = view.format == ValueFormat::Dec;
    const double low = signedRaw ? (wide ? -2147483648.0 : -32768.0) : 0.0;
    const double high = signedRaw ? (wide ? 2147483647.0 : 32767.0) : (wide ? 4294967295.0 : 65535.0);
    if (whole < low || whole > high) {
        const double a = low * view.scale + view.offset;
        const double b = high * view.scale + view.offset;
        return refused(QString("%1 is out of range: the register holds %2 to %3")
                           .arg(withUnit(t, view.unit), numberText(std::min(a, b), view.decimals),
                                withUnit(numberText(std::max(a, b), view.decimals), view.unit)));
    }
    return encodeValue(view.dataType, QString::number(static_cast<qint64>(whole)));
}

} // namespace

bool parseValueFormat(const QString &text, ValueFormat *format)
{
    const QString t = text.trimmed().toLower();
    if (t == "dec")
        *format = ValueFormat::Dec;
    else if (t == "hex")
        *format = ValueFormat::Hex;
    else if (t == "unsigned")
        *format = ValueFormat::Unsigned;
    else if (t == "bin")
        *format = ValueFormat::Bin;
    else
        return false;
    return true;
}

QString valueFormatName(ValueFormat format)
{
    switch (format) {
    case ValueFormat::Dec: return "dec";
    case ValueFormat::Hex: return "hex";
    case ValueFormat::Unsigned: return "unsigned";
    case ValueFormat::Bin: return "bin";
    }
    return QString();
}

ValueFormat effectiveFormat(int dataType, bool scaled, bool hasOwn, ValueFormat own, ValueFormat fallback)
{
    if (hasOwn)
        return own;
    if (!isInteger(dataType))
        return ValueFormat::Dec;
    if (scaled && (fallback == ValueFormat::Hex || fallback == ValueFormat::Bin))
        return ValueFormat::Dec;
    return fallback;
}

QString formatConflict(int dataType, bool scaled, bool hasFormat, ValueFormat format)
{
    if (dataType == 0 && scaled)
        return "a bit cannot be scaled or offset";
    if (hasFormat && format != ValueFormat::Dec && !isInteger(dataType))
        return QString("format \"%1\" is for integer types only").arg(valueFormatName(format));
    if (scaled && hasFormat && (format == ValueFormat::Hex || format == ValueFormat::Bin))
        return QString("format \"%1\" shows the raw bits, so the value cannot also be scaled or offset")
            .arg(valueFormatName(format));
    return QString();
}

int decimalsFor(double scale, double offset)
{
    int most = 0;
    for (double x : {scale, offset}) {
        int d = 0;
        double shifted = std::fabs(x);
        // The zeros after the point before its first digit (11 for 1e-12),
        // and then 9 digits at most of a number that does not end (1/3).
        const int zeros = shifted > 0 && shifted < 1 ? -int(std::floor(std::log10(shifted))) - 1 : 0;
        // Whole within the arithmetic's noise, which is relative: a scale
        // of 1e-9 is not a whole number, however close it is to 0.
        while (d < zeros + 9 && std::fabs(shifted - std::round(shifted)) > 1e-9 * shifted) {
            shifted *= 10;
            ++d;
        }
        most = std::max(most, d);
    }
    return most;
}

ValueView makeView(int dataType, ValueFormat format, double scale, double offset, const QString &unit)
{
    ValueView v;
    v.dataType = dataType;
    v.format = format;
    v.scale = scale;
    v.offset = offset;
    v.decimals = decimalsFor(scale, offset);
    v.unit = unit;
    return v;
}

double engineeringValue(const ValueView &view, double raw)
{
    if (view.dataType == 0)
        return raw;
    double base = raw;
    // A float is scaled from the decimal it is shown as, the one the device
    // holds: 0.3, not the 0.300000011920929 of its binary value.
    if (view.dataType == 5 && view.scaled() && std::isfinite(raw))
        base = valueText(5, raw).toDouble();
    if (isInteger(view.dataType) && view.format != ValueFormat::Dec)
        base = unsignedBits(view.dataType, raw);
    if (view.format == ValueFormat::Hex || view.format == ValueFormat::Bin)
        return base;
    return base * view.scale + view.offset;
}

QString engineeringText(const ValueView &view, double raw)
{
    const double value = engineeringValue(view, raw);
    // A scaled float in double, to 15 significant digits: as a float again
    // it would lose what an offset adds (10000042.5 shown as 10000042), and
    // go to 0 or inf beyond the float's range.
    if (view.dataType == 5 && view.scaled() && std::isfinite(value)) {
        const QString text = QString::number(value, 'g', ShownDigits);
        return text == "-0" ? QString("0") : text;
    }
    if (view.dataType == 0 || view.dataType == 5)
        return valueText(view.dataType, value);
    const int bits = bitsOf(view.dataType);
    const quint64 pattern = static_cast<quint64>(unsignedBits(view.dataType, raw));
    switch (view.format) {
    case ValueFormat::Hex: return "0x" + QString::number(pattern, 16).toUpper().rightJustified(bits / 4, '0');
    case ValueFormat::Bin: return "0b" + QString::number(pattern, 2).rightJustified(bits, '0');
    case ValueFormat::Dec:
    case ValueFormat::Unsigned: break;
    }
    if (view.scaled())
        return numberText(value, view.decimals);
    return QString::number(static_cast<qint64>(value));
}

QString engineeringTexts(const ValueView &view, const QList<double> &raws)
{
    QStringList parts;
    for (double raw : raws)
        parts.append(engineeringText(view, raw));
    return parts.isEmpty() ? QString("-") : parts.join(", ");
}

QJsonValue engineeringJson(const ValueView &view, double raw)
{
    const double value = engineeringValue(view, raw);
    if (view.dataType == 5 && view.scaled() && std::isfinite(value))
        return QJsonValue(engineeringText(view, raw).toDouble());
    if (view.dataType == 5)
        return valueJson(5, value);
    if (view.dataType != 0 && view.scaled()
        && (view.format == ValueFormat::Dec || view.format == ValueFormat::Unsigned))
        return QJsonValue(engineeringText(view, raw).toDouble()); // as shown: 23.4, not 23.400000000000002
    return QJsonValue(static_cast<qint64>(value));
}

QJsonValue engineeringValuesJson(const ValueView &view, const QList<double> &raws)
{
    if (raws.isEmpty())
        return QJsonValue();
    if (raws.size() == 1)
        return engineeringJson(view, raws.first());
    QJsonArray list;
    for (double raw : raws)
        list.append(engineeringJson(view, raw));
    return list;
}

QString engineeringValuesText(const ValueView &view, const QList<double> &raws)
{
    return raws.isEmpty() ? QString("-") : withUnit(engineeringTexts(view, raws), view.unit);
}

QString withUnit(const QString &text, const QString &unit)
{
    return unit.isEmpty() ? text : text + ' ' + unit;
}

EncodedValue encodeEngineering(const ValueView &view, const QString &text)
{
    const QString t = text.trimmed();
    // "23.4 °C" for a variable in °C is the same as "23.4"; but a text that
    // is a value as it stands is taken as it stands (0x1FA in amperes, A).
    if (view.unit.isEmpty() || !t.endsWith(view.unit) || t.size() <= view.unit.size())
        return encodeNumber(view, t, text);
    const EncodedValue whole = encodeNumber(view, t, text);
    return whole.ok ? whole : encodeNumber(view, t.left(t.size() - view.unit.size()).trimmed(), text);
}
