#include "InitValues.h"

#include "DeviceModel.h"
#include "StatusBits.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace Device {

namespace {

const int RawWord = 100; // the pseudo type "word": one raw word of a named area

// A word address: hex text, with or without 0x ("0100", "0x7095").
bool hexAddress(const QJsonValue &v, quint16 *out)
{
    if (!v.isString())
        return false;
    QString text = v.toString().trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return false;
    *out = quint16(value);
    return true;
}

// An integer value: a JSON number, or text in decimal or (when hexAllowed)
// 0x-hex.
bool integerValue(const QJsonValue &v, qint64 min, qint64 max, qint64 *out, bool hexAllowed = true)
{
    qint64 value = 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d != double(qint64(d)))
            return false;
        value = qint64(d);
    } else if (v.isString()) {
        // Decimal, or hex after 0x; never octal.
        QString text = v.toString().trimmed();
        bool negative = text.startsWith(QLatin1Char('-'));
        if (negative)
            text = text.mid(1);
        const bool isHex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        if (isHex && !hexAllowed)
            return false;
        bool ok = false;
        value = isHex ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok, 10);
        if (!ok || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
            return false;
        if (negative)
            value = -value;
    } else if (v.isBool()) {
        value = v.toBool() ? 1 : 0;
    } else {
        return false;
    }
    if (value < min || value > max)
        return false;
    *out = value;
    return true;
}

bool fail(QString *error, const QString &where, const QString &what)
{
    if (error)
        *error = where + QLatin1String(": ") + what;
    return false;
}

bool applyValue(const QJsonObject &entry, const QString &where, DeviceModel &model, QString *error)
{
    qint64 station = 0;
    if (!integerValue(entry.value(QLatin1String("station")), 0, 255, &station))
        return fail(error, where, QLatin1String("\"station\" must be a number 0..255"));

    const QJsonValue typeValue = entry.value(QLatin1String("type"));
    int type = -1;
    if (typeValue.isDouble())
        type = typeValue.toInt(-1) >= 0 && typeValue.toInt(-1) <= 5 ? typeValue.toInt() : -1;
    else if (typeValue.toString() == QLatin1String("word"))
        type = RawWord;
    else
        type = dataTypeByName(typeValue.toString());
    if (type < 0)
        return fail(error, where, QLatin1String("\"type\" must be 0..5, bit, int16, int32, w16, w32, float or word"));

    const QJsonValue address = entry.value(QLatin1String("address"));
    const QJsonValue value = entry.value(QLatin1String("value"));

    if (type == 0) {
        qint64 bitNo = 0;
        if (!integerValue(address, 0, 255, &bitNo, false))
            return fail(error, where, QLatin1String("a bit's \"address\" is its decimal bit number"));
        qint64 on = 0;
        if (!integerValue(value, 0, 1, &on))
            return fail(error, where, QLatin1String("a bit's \"value\" is 0, 1, false or true"));
        if (!model.setStatusBit(int(station), int(bitNo), on != 0))
            return fail(error, where, QString(QLatin1String("the device has no status bit %1")).arg(bitNo));
        return true;
    }

    quint16 addr = 0;
    if (!hexAddress(address, &addr))
        return fail(error, where, QLatin1String("\"address\" must be hex text such as \"0100\""));
    // Two words, the second at the next address: the words of an area end at FFFF.
    if ((type == 2 || type == 4 || type == 5) && addr == 0xFFFF)
        return fail(error, where,
                    QLatin1String("a 32-bit or float value takes two words, and at FFFF its second would lie "
                                  "past the last word of the area (FFFE is the highest address)"));

    if (type == 5) {
        if (!value.isDouble())
            return fail(error, where, QLatin1String("a float's \"value\" must be a number"));
        model.setFloat(int(station), addr, float(value.toDouble()));
        return true;
    }

    qint64 number = 0;
    if (type == 2 || type == 4) {
        if (!integerValue(value, -2147483648LL, 4294967295LL, &number))
            return fail(error, where,
                        QLatin1String("a 32-bit \"value\" must be an integer in -2147483648..4294967295"));
        model.setValue32(int(station), type, addr, quint32(number));
        return true;
    }
    if (!integerValue(value, -32768, 65535, &number))
        return fail(error, where, QLatin1String("a 16-bit \"value\" must be an integer in -32768..65535"));
    if (type == RawWord) {
        const QString area = entry.value(QLatin1String("area")).toString();
        if (area != QLatin1String("D") && area != QLatin1String("W"))
            return fail(error, where, QLatin1String("a word needs \"area\": \"D\" or \"W\""));
        model.setWord(int(station), area == QLatin1String("W") ? AreaW : AreaD, addr, quint16(number));
        return true;
    }
    model.setValue16(int(station), type, addr, quint16(number));
    return true;
}

// {"station": 1, "D": {"0100": 5}, "W": {...}}, the form --state-out writes.
bool applyStation(const QJsonObject &entry, const QString &where, DeviceModel &model, QString *error)
{
    qint64 station = 0;
    if (!integerValue(entry.value(QLatin1String("station")), 0, 255, &station))
        return fail(error, where, QLatin1String("\"station\" must be a number 0..255"));
    for (const QString &k : entry.keys()) {
        if (k != QLatin1String("station") && k != QLatin1String("D") && k != QLatin1String("W"))
            return fail(error, where + QLatin1Char('.') + k,
                        QLatin1String("unknown key (a station has \"station\", \"D\" and \"W\")"));
    }
    const char *areas[] = {"D", "W"};
    for (int a = 0; a < 2; ++a) {
        const QJsonValue area = entry.value(QLatin1String(areas[a]));
        if (!area.isUndefined() && !area.isObject())
            return fail(error, where + QLatin1Char('.') + QLatin1String(areas[a]),
                        QLatin1String("must be an object of hex addresses and word values"));
        const QJsonObject words = area.toObject();
        for (auto it = words.begin(); it != words.end(); ++it) {
            quint16 addr = 0;
            qint64 number = 0;
            if (!hexAddress(QJsonValue(it.key()), &addr) || !integerValue(it.value(), 0, 65535, &number))
                return fail(error, where + QLatin1Char('.') + QLatin1String(areas[a]) + QLatin1Char('.') + it.key(),
                            QLatin1String("needs a hex address and a word value 0..65535"));
            model.setWord(int(station), Area(a), addr, quint16(number));
        }
    }
    return true;
}

} // namespace

int dataTypeByName(const QString &name)
{
    // The poll host's type names, and the short forms of the second area.
    static const char *const names[] = {"bit", "int16", "int32", "int16w", "int32w", "float"};
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(names[i]) || name == QString::number(i))
            return i;
    }
    if (name == QLatin1String("w16"))
        return 3;
    if (name == QLatin1String("w32"))
        return 4;
    return -1;
}

bool loadInitValues(const QByteArray &json, DeviceModel &model, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull())
        return fail(error, QString(QLatin1String("offset %1")).arg(parseError.offset), parseError.errorString());
    if (!doc.isObject())
        return fail(error, QLatin1String("document"),
                    QLatin1String("must be an object with \"values\" and/or \"stations\""));
    const QJsonObject root = doc.object();
    for (const QString &k : root.keys()) {
        if (k != QLatin1String("values") && k != QLatin1String("stations"))
            return fail(error, k, QLatin1String("unknown key"));
    }

    // Lists when they are there: any other value would load nothing.
    for (const char *list : {"stations", "values"}) {
        const QJsonValue v = root.value(QLatin1String(list));
        if (!v.isUndefined() && !v.isArray())
            return fail(error, QLatin1String(list), QLatin1String("must be a list of objects"));
    }
    const QJsonArray stations = root.value(QLatin1String("stations")).toArray();
    for (int i = 0; i < stations.size(); ++i) {
        const QString where = QString(QLatin1String("stations[%1]")).arg(i);
        if (!stations[i].isObject())
            return fail(error, where, QLatin1String("must be an object"));
        if (!applyStation(stations[i].toObject(), where, model, error))
            return false;
    }
    const QJsonArray values = root.value(QLatin1String("values")).toArray();
    for (int i = 0; i < values.size(); ++i) {
        const QString where = QString(QLatin1String("values[%1]")).arg(i);
        if (!values[i].isObject())
            return fail(error, where, QLatin1String("must be an object"));
        if (!applyValue(values[i].toObject(), where, model, error))
            return false;
    }
    return true;
}

bool loadInitFile(const QString &path, DeviceModel &model, QString *error)
{
    // Checked before reading: /dev/zero would fill the memory, a FIFO
    // without a writer would never end.
    const qint64 maxBytes = 64 * 1024 * 1024;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(error, path, QStringLiteral("not a regular file"));
    if (info.size() > maxBytes)
        return fail(error, path, QStringLiteral("larger than 64 MB, the most an init file may be"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, path, file.errorString());
    QString inner;
    if (!loadInitValues(file.readAll(), model, &inner))
        return fail(error, path, inner);
    return true;
}

} // namespace Device
