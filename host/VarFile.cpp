#include "VarFile.h"

#include <QFileInfo>

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const char *const TypeNames[] = {"bit", "int16", "int32", "int16w", "int32w", "float"};
const int TypeCount = 6;

// Line and column of a byte offset, for parse errors a person can find.
QString positionOf(const QByteArray &text, int offset)
{
    int line = 1;
    int column = 1;
    for (int i = 0; i < offset && i < text.size(); ++i) {
        if (text.at(i) == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return QString("line %1, column %2").arg(line).arg(column);
}

VarFileResult failure(const QString &error)
{
    VarFileResult result;
    result.error = error;
    return result;
}

// An integer held by a JSON number; false for fractions and non-numbers.
bool wholeNumber(const QJsonValue &value, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d)))
        return false;
    *out = static_cast<qint64>(d);
    return true;
}

// Checks one entry; returns an empty text when it is good.
QString readEntry(const QJsonObject &entry, int defaultStation, const AddressCheck &check, PollVar *var)
{
    static const QSet<QString> known = {"name",  "type",   "address", "station", "count",      "unit",
                                        "scale", "offset", "format",  "comment", "description"};
    for (const QString &key : entry.keys()) {
        if (!known.contains(key))
            return QString("unknown field \"%1\"").arg(key);
    }

    if (!entry.contains("type"))
        return "missing field \"type\"";
    const QJsonValue type = entry.value("type");
    qint64 number = 0;
    if (type.isString()) {
        var->dataType = dataTypeFromName(type.toString());
        if (var->dataType < 0)
            return QString("unknown type \"%1\" (bit, int16, int32, int16w, int32w, float)").arg(type.toString());
    } else if (wholeNumber(type, &number) && number >= 0 && number < TypeCount) {
        var->dataType = static_cast<int>(number);
    } else {
        return "unknown type (a name, or a number from 0 to 5)";
    }

    if (!entry.contains("address"))
        return "missing field \"address\"";
    const QJsonValue address = entry.value("address");
    if (address.isString()) {
        var->addrText = address.toString().trimmed();
    } else if (var->dataType == 0 && wholeNumber(address, &number)) {
        var->addrText = QString::number(number);
    } else {
        return var->dataType == 0 ? "bad address: give the status bit number as text or a number"
                                  : "bad address: give the register address as hexadecimal text";
    }
    var->regAddr = check(var->dataType, var->addrText);
    if (var->regAddr < 0) {
        return var->dataType == 0
            ? QString("bad address \"%1\": not a status bit number "
                      "(2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39)")
                  .arg(var->addrText)
            : QString("bad address \"%1\": not a hexadecimal register address").arg(var->addrText);
    }

    var->stationNo = defaultStation;
    var->hasStation = entry.contains("station");
    if (var->hasStation) {
        if (!wholeNumber(entry.value("station"), &number) || number < 0 || number > 255)
            return "bad station (a number from 0 to 255)";
        var->stationNo = static_cast<int>(number);
    }

    var->count = unitsPerValue(var->dataType);
    if (entry.contains("count")) {
        if (!wholeNumber(entry.value("count"), &number) || number < 1 || number > 1024)
            return "bad count (a number from 1 to 1024)";
        var->count = static_cast<int>(number);
        if (var->count % unitsPerValue(var->dataType) != 0)
            return "bad count: a 32-bit or float value takes two registers, so the count must be even";
    }
    // Each value lies where the address parser finds one: a count that runs
    // past the status bits or the highest register address adds values no
    // read can fetch, shown as never read for as long as the run lasts.
    if (var->dataType == 0) {
        for (int i = 1; i < var->count; ++i) {
            const qint64 bit = qint64(var->regAddr) + i;
            if (check(0, QString::number(bit)) != bit)
                return QString("bad count: the %1 bits from %2 run into %3, which is not a status bit number "
                               "(2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39)")
                    .arg(var->count)
                    .arg(var->regAddr)
                    .arg(bit);
        }
    } else if (var->count > unitsPerValue(var->dataType)) {
        const qint64 last = qint64(var->regAddr) + var->count - unitsPerValue(var->dataType);
        const QString lastText = QString::number(last, 16).toUpper();
        if (check(var->dataType, lastText) != last)
            return QString("bad count: its last value would lie at %1, which is not a register address").arg(lastText);
    }

    for (const char *key : {"unit", "description"}) {
        if (entry.contains(key) && !entry.value(key).isString())
            return QString("bad %1 (a text)").arg(key);
    }
    const QString unit = entry.value("unit").toString().trimmed();
    const QString description = entry.value("description").toString().trimmed();
    if (!unit.isNull())
        var->look().unit = unit;
    if (!description.isNull())
        var->look().description = description;
    if (entry.contains("scale")) {
        const QJsonValue scale = entry.value("scale");
        if (!scale.isDouble() || scale.toDouble() == 0 || !std::isfinite(scale.toDouble()))
            return "bad scale (a number other than 0)";
        if (scale.toDouble() != 1)
            var->look().scale = scale.toDouble();
    }
    if (entry.contains("offset")) {
        const QJsonValue offset = entry.value("offset");
        if (!offset.isDouble() || !std::isfinite(offset.toDouble()))
            return "bad offset (a number)";
        if (offset.toDouble() != 0 || std::signbit(offset.toDouble()))
            var->look().offset = offset.toDouble();
    }
    if (entry.contains("format")) {
        ValueFormat format = ValueFormat::Dec;
        if (!entry.value("format").isString() || !parseValueFormat(entry.value("format").toString(), &format))
            return "bad format (dec, hex, unsigned or bin)";
        var->look().hasFormat = true;
        var->look().format = format;
    }
    return formatConflict(var->dataType, var->scaled(), var->hasFormat(), var->format());
}

} // namespace

ValueView PollVar::view(ValueFormat defaultFormat) const
{
    return makeView(dataType, effectiveFormat(dataType, scaled(), hasFormat(), format(), defaultFormat), scale(),
                    offset(), unit());
}

const PollVarLook &PollVar::defaultLook()
{
    static const PollVarLook none;
    return none;
}

PollVarLook &PollVar::look()
{
    if (!look_)
        look_ = new PollVarLook;
    return *look_;
}

void PollVar::shareLookOf(const PollVar &other)
{
    if (look_ && other.look_ && look_ != other.look_ && *look_ == *other.look_)
        look_ = other.look_;
}

int dataTypeFromName(const QString &name)
{
    const QString lower = name.trimmed().toLower();
    for (int i = 0; i < TypeCount; ++i) {
        if (lower == TypeNames[i])
            return i;
    }
    return -1;
}

QString dataTypeName(int dataType)
{
    if (dataType >= 0 && dataType < TypeCount)
        return TypeNames[dataType];
    return QString("type%1").arg(dataType);
}

QString wordAddressError(const PollVarList &vars, int variant)
{
    if (variant != 0)
        return QString();
    for (int i = 0; i < vars.size(); ++i) {
        const PollVar &v = vars.at(i);
        if (v.dataType == 0)
            continue;
        const qint64 last = qint64(v.regAddr) + qMax(1, v.count) - 1;
        if (last > 0xFFFF)
            return QString("entry %1 (\"%2\"): address %3 is above FFFF; variant A sends only the low 16 bits, "
                           "so it would read another register")
                .arg(i + 1)
                .arg(v.name, QString::number(last, 16).toUpper());
    }
    return QString();
}

namespace {

// One entry of the list, the i-th (from 0): the variable, or why not. The
// names seen so far are in names, unless the caller checks them itself.
QString takeEntry(const QJsonValue &value, int i, int defaultStation, const AddressCheck &check, QSet<QString> *names,
                  PollVar *var)
{
    const QString where = QString("entry %1").arg(i + 1);
    if (!value.isObject())
        return where + ": not an object";
    const QJsonObject entry = value.toObject();

    const QJsonValue name = entry.value("name");
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return where + (entry.contains("name") ? ": \"name\" must be a non-empty text" : ": missing field \"name\"");
    var->name = name.toString().trimmed();
    const QString named = QString("%1 (\"%2\")").arg(where, var->name);
    if (var->name.contains('='))
        return named + ": a name cannot contain \"=\"";
    if (names) {
        if (names->contains(var->name))
            return named + ": duplicate name";
        names->insert(var->name);
    }

    const QString error = readEntry(entry, defaultStation, check, var);
    if (!error.isEmpty())
        return named + ": " + error;
    return QString();
}

// Adds the entry's values to total; why not, naming the entry, when the
// file then comes to more than a run takes.
QString countValues(const PollVar &var, int i, qint64 *total)
{
    *total += var.dataType == 0 ? var.count : var.count / unitsPerValue(var.dataType);
    if (*total <= VarFileMaxValues)
        return QString();
    return QString("entry %1 (\"%2\"): the file comes to more than %3 values, the most one run polls")
        .arg(i + 1)
        .arg(var.name)
        .arg(VarFileMaxValues);
}

// The first entry named as a value of another is named ("arr[1]" beside an
// "arr" of two or more values: events, the CSV log and a replay call that
// value so); empty when none is.
QString valueNameTaken(const PollVarList &vars)
{
    QHash<QString, int> index;
    for (int i = 0; i < vars.size(); ++i) {
        const QString &name = vars.at(i).name;
        const int open = name.endsWith(']') ? name.lastIndexOf('[') : -1;
        if (open <= 0)
            continue;
        if (index.isEmpty()) {
            index.reserve(vars.size());
            for (int k = 0; k < vars.size(); ++k)
                index.insert(vars.at(k).name, k);
        }
        const int base = index.value(name.left(open), -1);
        if (base < 0)
            continue;
        const PollVar &of = vars.at(base);
        const int values = of.dataType == 0 ? 1 : of.count / unitsPerValue(of.dataType);
        bool ok = false;
        const int k = name.mid(open + 1, name.size() - open - 2).toInt(&ok);
        if (values > 1 && ok && k >= 0 && k < values && name == QString("%1[%2]").arg(of.name).arg(k))
            return QString("entry %1 (\"%2\"): the name of value %3 of \"%4\" (entry %5), as events and the CSV "
                           "log call it")
                .arg(i + 1)
                .arg(name)
                .arg(k)
                .arg(of.name)
                .arg(base + 1);
    }
    return QString();
}

} // namespace

VarFileResult parseVarFileAtOnce(const QByteArray &json, int defaultStation, const AddressCheck &check)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // As an editor saves "Unicode" text: each character two bytes, one of them 0.
        if (json.startsWith("\xFF\xFE") || json.startsWith("\xFE\xFF"))
            return failure("the file is UTF-16 text; save it as UTF-8");
        return failure(
            QString("not valid JSON at %1: %2").arg(positionOf(json, parseError.offset), parseError.errorString()));
    }
    if (!doc.isObject())
        return failure("the file must hold an object with a \"variables\" list");
    const QJsonObject top = doc.object();
    if (!top.value("variables").isArray())
        return failure("missing list \"variables\"");
    const QJsonArray list = top.value("variables").toArray();
    if (list.isEmpty())
        return failure("the \"variables\" list is empty");

    VarFileResult result;
    QSet<QString> names;
    qint64 values = 0;
    for (int i = 0; i < list.size(); ++i) {
        PollVar var;
        QString error = takeEntry(list.at(i), i, defaultStation, check, &names, &var);
        if (error.isEmpty())
            error = countValues(var, i, &values);
        if (!error.isEmpty())
            return failure(error);
        result.anyStation = result.anyStation || var.hasStation;
        if (!result.vars.isEmpty())
            var.shareLookOf(result.vars.at(result.vars.size() - 1));
        result.vars.append(var);
    }
    const QString taken = valueNameTaken(result.vars);
    if (!taken.isEmpty())
        return failure(taken);
    result.ok = true;
    return result;
}

namespace {

// The usual file read entry by entry, so that a list of 100,000 is never held
// as one document: the top-level object is walked here and each entry parsed
// on its own. It takes only what it fully understands: anything else, and
// every error, is left to parseVarFileAtOnce (false), whose answer then stands.
class EntryScanner
{
public:
    EntryScanner(const QByteArray &json) : p_(json.constData()), end_(json.constData() + json.size()) {}

    bool read(int defaultStation, const AddressCheck &check, VarFileResult *result)
    {
        // A byte order mark, as some editors begin UTF-8 text; the whole
        // parse passes over it too.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        skipSpace();
        if (!take('{'))
            return false;
        bool listSeen = false;
        for (;;) {
            skipSpace();
            QByteArray key;
            if (!readKey(&key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (key == "variables") {
                if (listSeen || !readList(defaultStation, check, result))
                    return false;
                listSeen = true;
            } else if (!skipOther()) {
                return false;
            }
            skipSpace();
            if (take('}'))
                break;
            if (!take(','))
                return false;
        }
        skipSpace();
        return listSeen && p_ == end_ && !result->vars.isEmpty();
    }

private:
    // Deeper nesting than this inside one value is left to the whole parse.
    static const int MaxDepth = 64;

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }
    // A key of plain ASCII without escapes.
    bool readKey(QByteArray *key)
    {
        if (!take('"'))
            return false;
        const char *start = p_;
        while (p_ < end_ && *p_ != '"') {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++p_;
        }
        if (p_ == end_)
            return false;
        *key = QByteArray(start, int(p_ - start));
        ++p_;
        return true;
    }
    // Past a string whose opening quote p_ is at; its content is checked by
    // whoever parses the value.
    bool skipString()
    {
        for (++p_; p_ < end_; ++p_) {
            if (*p_ == '\\') {
                ++p_;
            } else if (*p_ == '"') {
                ++p_;
                return true;
            }
        }
        return false;
    }
    // Past one value (an object, a list, a string or a bare word); only its
    // extent is found here.
    bool skipValue()
    {
        if (p_ == end_)
            return false;
        if (*p_ == '"')
            return skipString();
        if (*p_ != '{' && *p_ != '[') {
            while (p_ < end_ && !strchr(" \t\n\r,]}:", *p_))
                ++p_;
            return true;
        }
        int depth = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            ++p_;
            if (c == '{' || c == '[') {
                if (++depth > MaxDepth)
                    return false;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }
    // A value of another top-level field: only checked to be valid.
    bool skipOther()
    {
        const char *start = p_;
        if (!skipValue() || p_ == start)
            return false;
        QJsonParseError error;
        const QByteArray wrapped = '[' + QByteArray(start, int(p_ - start)) + ']';
        QJsonDocument::fromJson(wrapped, &error);
        return error.error == QJsonParseError::NoError;
    }
    bool readList(int defaultStation, const AddressCheck &check, VarFileResult *result)
    {
        if (!take('['))
            return false;
        for (int i = 0;; ++i) {
            skipSpace();
            if (p_ == end_ || *p_ != '{')
                return false;
            const char *start = p_;
            if (!skipValue())
                return false;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(start, int(p_ - start)), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return false;
            PollVar var;
            if (!takeEntry(doc.object(), i, defaultStation, check, nullptr, &var).isEmpty())
                return false;
            result->anyStation = result->anyStation || var.hasStation;
            if (!result->vars.isEmpty())
                var.shareLookOf(result->vars.at(result->vars.size() - 1));
            result->vars.append(var);
            skipSpace();
            if (take(']'))
                return !anyNameTwice(result->vars);
            if (!take(','))
                return false;
        }
    }
    // Names checked all at once, without a set of 100,000 texts; which entry
    // repeats which is then told by the whole parse.
    static bool anyNameTwice(const PollVarList &vars)
    {
        std::vector<std::pair<uint, int>> hashes(std::size_t(vars.size()));
        for (int i = 0; i < vars.size(); ++i)
            hashes[std::size_t(i)] = std::make_pair(qHash(vars.at(i).name), i);
        std::sort(hashes.begin(), hashes.end());
        for (std::size_t k = 1; k < hashes.size(); ++k) {
            for (std::size_t j = k; j > 0 && hashes[j - 1].first == hashes[k].first; --j) {
                if (vars.at(hashes[j - 1].second).name == vars.at(hashes[k].second).name)
                    return true;
            }
        }
        return false;
    }

    const char *p_;
    const char *end_;
};

} // namespace

bool parseVarFileByEntry(const QByteArray &json, int defaultStation, const AddressCheck &check, VarFileResult *result)
{
    *result = VarFileResult();
    return EntryScanner(json).read(defaultStation, check, result);
}

VarFileResult parseVarFile(const QByteArray &json, int defaultStation, const AddressCheck &check)
{
    VarFileResult result;
    if (parseVarFileByEntry(json, defaultStation, check, &result)) {
        qint64 values = 0;
        for (int i = 0; i < result.vars.size(); ++i) {
            const QString error = countValues(result.vars.at(i), i, &values);
            if (!error.isEmpty())
                return failure(error);
        }
        const QString taken = valueNameTaken(result.vars);
        if (!taken.isEmpty())
            return failure(taken);
        result.ok = true;
        return result;
    }
    return parseVarFileAtOnce(json, defaultStation, check);
}

VarFileResult loadVarFile(const QString &path, int defaultStation, const AddressCheck &check)
{
    // Checked before reading: /dev/zero would never end, a FIFO with no
    // writer would block before the run could time out.
    const QFileInfo info(path);
    if (!info.exists())
        return failure(QString("cannot read %1: no such file").arg(path));
    if (!info.isFile())
        return failure(QString("%1 is not a regular file").arg(path));
    if (info.size() > VarFileMaxBytes)
        return failure(QString("%1 is larger than %2 MB, the most a variables file may be")
                           .arg(path)
                           .arg(VarFileMaxBytes / (1024 * 1024)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QString("cannot read %1: %2").arg(path, file.errorString()));
    VarFileResult result = parseVarFile(file.readAll(), defaultStation, check);
    if (!result.ok)
        result.error = path + ": " + result.error;
    return result;
}
