#include "ValueCodec.h"

#include <QJsonArray>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <clocale>
#include <locale.h>

namespace {

bool is16(int dataType)
{
    return dataType == 1 || dataType == 3;
}
bool is32(int dataType)
{
    return dataType == 2 || dataType == 4;
}

// Whether text is one or more digits of the base (2 or 16) and nothing else:
// QString's reading also takes a sign and spaces, so that "0x-5" would be -5.
bool digitsOnly(const QString &text, int base)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const ushort lower = u | 0x20;
        if (!((u >= '0' && u < '0' + qMin(base, 10)) || (base == 16 && lower >= 'a' && lower <= 'f')))
            return false;
    }
    return !text.isEmpty();
}

// An integer in decimal, or hexadecimal after 0x.
bool parseInteger(const QString &text, qint64 *out)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        negative = t.startsWith('-');
        t = t.mid(1);
    }
    bool ok = false;
    qint64 v = 0;
    bool spelt = false; // digits of the base and nothing else
    if (t.startsWith("0x", Qt::CaseInsensitive)) {
        spelt = digitsOnly(t.mid(2), 16);
        if (spelt)
            v = t.mid(2).toLongLong(&ok, 16);
    } else if (!t.isEmpty() && t.at(0).isDigit()) {
        spelt = std::all_of(t.begin(), t.end(), [](QChar c) { return c >= '0' && c <= '9'; });
        v = t.toLongLong(&ok, 10);
    }
    // Too many digits for 64 bits is still an integer: one beyond every range.
    if (!ok && spelt) {
        ok = true;
        v = std::numeric_limits<qint64>::max();
    }
    if (!ok)
        return false;
    *out = negative ? -v : v;
    return true;
}

EncodedValue refused(const QString &error)
{
    EncodedValue e;
    e.error = error;
    return e;
}

// The C library's numbers as the C locale writes them: the program's locale
// is the environment's (QCoreApplication sets it so), and a German one
// writes 42,5.
locale_t cNumbers()
{
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return c;
}

// The shortest %g text that reads back as the same float, with a "."
// whatever the locale.
QString shortestFloat(float f)
{
    const locale_t c = cNumbers();
    const locale_t before = c ? uselocale(c) : locale_t(0);
    char buffer[64];
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(f));
        if (std::strtof(buffer, nullptr) == f)
            break;
    }
    if (c)
        uselocale(before);
    return QString::fromLatin1(buffer);
}

} // namespace

bool isWritableBit(int bitNumber)
{
    switch (bitNumber) {
    case 12:
    case 25:
    case 28:
    case 29:
    case 30:
    case 31: return true;
    default: return false;
    }
}

EncodedValue encodeValue(int dataType, const QString &text)
{
    EncodedValue e;
    const QString t = text.trimmed();
    if (dataType == 0) {
        const QString lower = t.toLower();
        char bit;
        if (lower == "1" || lower == "true" || lower == "on")
            bit = 1;
        else if (lower == "0" || lower == "false" || lower == "off")
            bit = 0;
        else
            return refused(QString("\"%1\" is not a bit value (0 or 1)").arg(text));
        e.bytes = QByteArray(1, bit);
        e.count = 1;
    } else if (is16(dataType) || is32(dataType)) {
        qint64 v = 0;
        if (!parseInteger(t, &v))
            return refused(QString("\"%1\" is not an integer").arg(text));
        // Unsigned spellings of the same bits are taken too (0xFFFF for -1).
        const qint64 low = is16(dataType) ? -32768 : std::numeric_limits<qint32>::min();
        const qint64 high = is16(dataType) ? 65535 : std::numeric_limits<quint32>::max();
        if (v < low || v > high)
            return refused(QString("%1 does not fit %2 bits").arg(text).arg(is16(dataType) ? 16 : 32));
        if (is16(dataType)) {
            e.bytes.resize(2);
            qToLittleEndian<quint16>(static_cast<quint16>(v), e.bytes.data());
            e.count = 1;
        } else {
            e.bytes.resize(4);
            qToLittleEndian<quint32>(static_cast<quint32>(v), e.bytes.data());
            e.count = 2;
        }
    } else if (dataType == 5) {
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return refused(QString("\"%1\" is not a finite number").arg(text));
        if (std::fabs(d) > std::numeric_limits<float>::max())
            return refused(QString("%1 is out of range: a float holds -%2 to %2")
                               .arg(t, QString::number(std::numeric_limits<float>::max(), 'g', 6)));
        const float f = static_cast<float>(d);
        quint32 raw;
        std::memcpy(&raw, &f, 4);
        e.bytes.resize(4);
        qToLittleEndian<quint32>(raw, e.bytes.data());
        e.count = 2;
    } else {
        return refused(QString("data type %1 cannot be written").arg(dataType));
    }
    e.ok = true;
    return e;
}

int byteLength(int dataType, int count)
{
    if (dataType == 0)
        return count;
    if (is16(dataType))
        return 2 * count;
    return 4 * (count / 2);
}

QList<double> decodeValues(int dataType, const QByteArray &bytes, int count)
{
    QList<double> values;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const int n = bytes.size();
    if (dataType == 0) {
        for (int i = 0; i < count && i < n; ++i)
            values.append(p[i] != 0 ? 1 : 0);
    } else if (is16(dataType)) {
        for (int i = 0; i < count && 2 * i + 2 <= n; ++i)
            values.append(qFromLittleEndian<qint16>(p + 2 * i));
    } else if (is32(dataType)) {
        for (int i = 0; i < count / 2 && 4 * i + 4 <= n; ++i)
            values.append(qFromLittleEndian<qint32>(p + 4 * i));
    } else if (dataType == 5) {
        for (int i = 0; i < count / 2 && 4 * i + 4 <= n; ++i) {
            const quint32 raw = qFromLittleEndian<quint32>(p + 4 * i);
            float f;
            std::memcpy(&f, &raw, 4);
            values.append(f);
        }
    }
    return values;
}

QString valueText(int dataType, double value)
{
    if (dataType == 5)
        return shortestFloat(static_cast<float>(value));
    return QString::number(static_cast<qint64>(value));
}

QJsonValue valueJson(int dataType, double value)
{
    if (dataType == 5) {
        const float f = static_cast<float>(value);
        if (!std::isfinite(f))
            return QJsonValue(QString::number(static_cast<double>(f))); // nan/inf: JSON has no number for them
        return QJsonValue(shortestFloat(f).toDouble());
    }
    return QJsonValue(static_cast<qint64>(value));
}

QJsonValue valuesJson(int dataType, const QList<double> &values)
{
    if (values.isEmpty())
        return QJsonValue();
    if (values.size() == 1)
        return valueJson(dataType, values.first());
    QJsonArray list;
    for (double v : values)
        list.append(valueJson(dataType, v));
    return list;
}

QString valuesText(int dataType, const QList<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts.append(valueText(dataType, v));
    return parts.isEmpty() ? QString("-") : parts.join(", ");
}
