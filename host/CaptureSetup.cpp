/*
 * Turns a capture's setup into sidecar JSON and back, and reads the host's calls kept in a
 * separate file with one JSON object a line. Reading goes through one checker that keeps the first
 * fault found, after which its further reads give empty values and the functions return false.
 * Calls carry an index that runs on through the parts of a session, so the state passed along is
 * how many were taken and which was last. Calls held in the sidecar come before those of the calls
 * files, and the files must be given in part order for the indexes to meet.
 */
#include "CaptureSetup.h"

#include "CaptureFormat.h"
#include "VarFile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Capture {

namespace {

const char *const FormatName = "corvalin-capture";
// toJson writes this number, while fromJson takes it or FirstFormatVersion. The version read
// decides whether host_calls must be present and where the call count comes from.
const int FormatVersion = 2;
// Version 1 kept every call in the sidecar of each part, and the calls file
// only until the next sidecar was written: still read.
const int FirstFormatVersion = 1;
// The values of one definition at most, as the variables file allows.
const int MaxValueCount = 1024;

// Names of the ComInfo words the driver reads, for a person reading the file.
const char *const ComWordNames[Setup::ComWords] = {
    "hostWord0",  "hostWord1",  "hostWord2",    "hostWord3",  "blockLen",   "hostWord5",  "stationNo",
    "retryLimit", "retryCount", "multiStation", "spare1",     "frameCount", "frameIndex", "spare2",
    "variant",    "linkId",     "writeMode",    "finishFlag", "notifyArg"};

// Lets a reader fetch many fields in a row and test for failure once at the end. The error text
// itself is the state: non-empty means failed, so it must be empty when a read starts.
class Checker
{
public:
    explicit Checker(QString *error) : error_(error) {}

    bool failed() const { return !error_->isEmpty(); }

    // A missing key is a fault too, since an undefined value is no number. The result after a
    // fault is 0, which may lie outside low to high, so callers must ask failed() before trusting
    // it.
    int integer(const QJsonObject &o, const char *key, const QString &where, qint64 low = -2147483647LL - 1,
                qint64 high = 2147483647LL)
    {
        if (failed())
            return 0;
        const QJsonValue v = o.value(key);
        const double d = v.toDouble();
        // JSON numbers are doubles, so a fraction shows by the round trip: 2.5 becomes 2, and 2
        // differs from 2.5.
        if (!v.isDouble() || d != double(qint64(d)) || d < double(low) || d > double(high)) {
            fail(QString("%1: \"%2\" is not a whole number from %3 to %4").arg(where, key).arg(low).arg(high));
            return 0;
        }
        return int(qint64(d));
    }

    // With required false only a missing key is let through; a key that is present with another
    // type is still a fault.
    QString text(const QJsonObject &o, const char *key, const QString &where, bool required = true)
    {
        if (failed())
            return QString();
        const QJsonValue v = o.value(key);
        if (v.isString())
            return v.toString();
        if (required || !v.isUndefined())
            fail(QString("%1: \"%2\" is not a text").arg(where, key));
        return QString();
    }

    // A wrong type gives an empty object, and reads from it add no second message because the
    // first fault stands.
    QJsonObject object(const QJsonObject &o, const char *key, const QString &where)
    {
        if (failed())
            return QJsonObject();
        const QJsonValue v = o.value(key);
        if (!v.isObject())
            fail(QString("%1: \"%2\" is not an object").arg(where, key));
        return v.toObject();
    }

    QJsonArray array(const QJsonObject &o, const char *key, const QString &where)
    {
        if (failed())
            return QJsonArray();
        const QJsonValue v = o.value(key);
        if (!v.isArray())
            fail(QString("%1: \"%2\" is not a list").arg(where, key));
        return v.toArray();
    }

    // Only the first reason is kept: later ones are mostly consequences of it, such as a version
    // of 0 after an unreadable number.
    void fail(const QString &why)
    {
        if (!failed())
            *error_ = why;
    }

private:
    // Not owned; it must outlive the checker.
    QString *error_;
};

// The part shared by the sidecar's host_calls and the lines of a calls file. Its keys must match
// those readCall asks for, including the ones that depend on the kind of call.
QJsonObject callJson(const HostCall &c)
{
    QJsonObject o;
    // QJsonValue has no unsigned constructor; a double holds any 32-bit count exactly.
    o["before_exchange"] = double(c.beforeExchange);
    o["host_text"] = c.hostText;
    o["data_type"] = c.dataType;
    o["addr_text"] = c.addrText;
    o["station"] = c.stationNo;
    o["count"] = c.count;
    o["owner_kind"] = c.ownerKind;
    o["owner_id"] = c.ownerId;
    if (c.kind == HostCall::SetRegisterData) {
        o["call"] = "SetRegisterData";
        o["value"] = QString::fromLatin1(c.value.toHex());
    } else {
        o["call"] = "AddListOnceReadVar";
        o["reg_addr"] = c.regAddr;
        o["mode"] = c.mode;
        o["variant"] = c.variant;
        o["link_id"] = c.linkId;
    }
    return o;
}

// One call of a sidecar or of a calls file, made after previous (none for
// the session's first): false, the reason in c, when it does not read whole.
bool readCall(Checker &c, const QJsonObject &e, const QString &where, const HostCall *previous, HostCall *call)
{
    HostCall h;
    const QString name = c.text(e, "call", where);
    // The lower bound of 1 keeps a negative number from wrapping to a huge one in the cast.
    h.beforeExchange = quint32(c.integer(e, "before_exchange", where, 1));
    h.hostText = c.text(e, "host_text", where);
    h.dataType = c.integer(e, "data_type", where);
    h.addrText = c.text(e, "addr_text", where);
    h.stationNo = c.integer(e, "station", where);
    h.count = c.integer(e, "count", where);
    h.ownerKind = c.integer(e, "owner_kind", where);
    h.ownerId = c.integer(e, "owner_id", where);
    if (name == "SetRegisterData") {
        h.kind = HostCall::SetRegisterData;
        const QString hex = c.text(e, "value", where);
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters that are not hex digits and pads an odd length, so the bytes
        // are encoded again and compared: "0g1" comes back as "01" and "abc" as "0abc", and both
        // are refused. Capital digits are accepted.
        if (!c.failed() && bytes.toHex() != hex.toLatin1().toLower())
            c.fail(where + ": \"value\" is not hexadecimal bytes");
        h.value = bytes;
    } else if (name == "AddListOnceReadVar") {
        h.kind = HostCall::AddListOnceReadVar;
        h.regAddr = c.integer(e, "reg_addr", where);
        h.mode = c.integer(e, "mode", where);
        h.variant = c.integer(e, "variant", where);
        h.linkId = c.integer(e, "link_id", where);
    } else if (!c.failed()) {
        // Reached with an empty name when "call" itself could not be read; the guard leaves that
        // first message in place.
        c.fail(QString("%1: unknown call \"%2\"").arg(where, name));
    }
    // Several calls may precede the same exchange, so an equal number is in order and only a
    // smaller one is refused.
    if (!c.failed() && previous && h.beforeExchange < previous->beforeExchange)
        c.fail(where + ": out of order");
    // The caller's call is written only after this point, so a failed read leaves it as it was.
    if (c.failed())
        return false;
    *call = h;
    return true;
}

enum LineRead {
    LineBad,   // the reason in c
    LineKnown, // a call taken already
    LineNext   // the call that comes next, in *call
};

// A line of a calls file, after taken calls of the session, the last of them
// previous. A line may repeat calls a sidecar of the first format holds: it
// was written with them just before the writer stopped.
LineRead readCallLine(Checker &c, const QByteArray &line, const QString &where, quint32 taken, const HostCall *previous,
                      HostCall *call)
{
    // A line that is not JSON gives an empty object, so it is reported as a missing index.
    const QJsonObject e = QJsonDocument::fromJson(line).object();
    const int index = c.integer(e, "index", where, 1);
    if (c.failed())
        return LineBad;
    // With 5 calls taken, indexes 1 to 5 are passed over without reading their other fields, 6 is
    // read, and 8 is a fault because 6 and 7 would be lost.
    if (quint32(index) <= taken)
        return LineKnown;
    if (quint32(index) != taken + 1) {
        c.fail(QString("%1: call %2 where %3 comes next").arg(where).arg(index).arg(taken + 1));
        return LineBad;
    }
    return readCall(c, e, where, previous, call) ? LineNext : LineBad;
}

} // namespace

// The counterpart of fromJson. In com_info the named words are for people; only the "words" list
// is read back.
QJsonObject Setup::toJson() const
{
    QJsonObject o;
    o["format"] = FormatName;
    o["format_version"] = FormatVersion;
    o["link_type"] = int(LinkType);
    o["session"] = session;
    o["part"] = part;
    o["earlier_parts"] = QJsonArray::fromStringList(earlierParts);

    QJsonObject com;
    QJsonArray words;
    for (int i = 0; i < comWords.size(); ++i) {
        words.append(comWords.at(i));
        if (i < ComWords)
            com[ComWordNames[i]] = comWords.at(i);
    }
    com["words"] = words;
    o["com_info"] = com;

    QJsonArray vars;
    for (const SetupVar &v : variables) {
        QJsonObject e;
        e["name"] = v.name;
        e["data_type"] = v.dataType;
        e["addr_text"] = v.addrText;
        e["def_station"] = v.defStation;
        e["read_station"] = v.readStation;
        e["count"] = v.count;
        vars.append(e);
    }
    o["variables"] = vars;
    QJsonObject file;
    file["path"] = varsPath;
    file["content"] = varsFile;
    o["variables_file"] = file;

    QJsonObject driver;
    driver["path"] = driverPath;
    driver["version"] = driverVersion;
    driver["sha1"] = driverSha1;
    o["driver"] = driver;
    o["host"] = host;

    // Left out when empty, which fromJson accepts for the current version; the "calls" number
    // below is written either way.
    if (!calls.isEmpty()) {
        QJsonArray list;
        for (const HostCall &c : calls)
            list.append(callJson(c));
        o["host_calls"] = list;
    }
    o["calls"] = double(callCount);
    o["exchanges"] = double(exchanges);
    o["complete"] = complete;
    return o;
}

// Returns false with the reason in error, which must not be null. After a fault past the version
// and link type, s may be partly filled and should not be used.
bool Setup::fromJson(const QByteArray &text, Setup *s, QString *error)
{
    // The checker takes any text left here for a fault and would then read nothing.
    error->clear();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (doc.isNull() || !doc.isObject()) {
        *error = doc.isNull()
            ? QString("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
            : QString("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    Checker c(error);
    if (o.value("format").toString() != FormatName) {
        *error = QString("not a capture sidecar (\"format\" is not \"%1\")").arg(FormatName);
        return false;
    }
    const int version = c.integer(o, "format_version", "sidecar");
    if (version != FormatVersion && version != FirstFormatVersion) {
        // Has no effect when the version was not a whole number: integer() gave 0 and has already
        // set the message.
        c.fail(QString("sidecar format version %1; this reader knows version %2")
                   .arg(o.value("format_version").toInt())
                   .arg(FormatVersion));
        return false;
    }
    if (c.integer(o, "link_type", "sidecar") != LinkType && !c.failed())
        c.fail(QString("sidecar names link type %1, not %2").arg(o.value("link_type").toInt()).arg(int(LinkType)));
    *s = Setup();
    s->formatVersion = version;
    s->session = c.text(o, "session", "sidecar");
    s->part = c.integer(o, "part", "sidecar", 1, 100000);
    for (const QJsonValue &v : c.array(o, "earlier_parts", "sidecar")) {
        if (!v.isString() || v.toString().isEmpty() || v.toString().contains('/'))
            c.fail("sidecar: \"earlier_parts\" holds something that is not a plain file name");
        s->earlierParts.append(v.toString());
    }
    // Part 3, for example, must name exactly 2 earlier parts, and part 1 none.
    if (!c.failed() && s->earlierParts.size() != s->part - 1)
        c.fail(QString("sidecar: part %1 names %2 earlier parts").arg(s->part).arg(s->earlierParts.size()));

    const QJsonObject com = c.object(o, "com_info", "sidecar");
    const QJsonArray words = c.array(com, "words", "sidecar com_info");
    // None: the sidecar written as the capture was created, and no later
    // one (the port could not be opened, say).
    if (!c.failed() && words.isEmpty())
        c.fail("sidecar com_info: no words: the run ended before it set the driver up, and the capture holds no "
               "exchange to replay");
    if (!c.failed() && words.size() != ComWords)
        c.fail(QString("sidecar com_info: %1 words, not %2").arg(words.size()).arg(int(ComWords)));
    for (int i = 0; i < words.size() && !c.failed(); ++i) {
        // Wrapped in an object of one key so that integer() can apply its checks to a list
        // element.
        QJsonObject one;
        one["w"] = words.at(i);
        s->comWords.append(c.integer(one, "w", QString("sidecar com_info word %1").arg(i)));
    }

    const QJsonArray vars = c.array(o, "variables", "sidecar");
    // 64 bits wide, so a long list of variables cannot overflow the sum before it is compared with
    // the limit.
    qint64 values = 0;
    for (int i = 0; i < vars.size() && !c.failed(); ++i) {
        const QString where = QString("sidecar variable %1").arg(i + 1);
        if (!vars.at(i).isObject()) {
            c.fail(where + ": not an object");
            break;
        }
        const QJsonObject e = vars.at(i).toObject();
        SetupVar v;
        v.name = c.text(e, "name", where);
        v.dataType = c.integer(e, "data_type", where, 0, 255);
        v.addrText = c.text(e, "addr_text", where);
        v.defStation = c.integer(e, "def_station", where, 0, 255);
        v.readStation = c.integer(e, "read_station", where);
        // No more than a variables file may give: a sidecar from anywhere does
        // not make the replay hold more values than a run can.
        v.count = c.integer(e, "count", where, 0, MaxValueCount);
        // Nor more in all: the replay holds some 70 bytes a register.
        values += v.dataType == 0 ? v.count : v.count / unitsPerValue(v.dataType);
        // Checked after each variable, so an oversized list is dropped early. A count is in units:
        // at two units a value, a count of 10 adds 5 values, whereas data type 0 adds its count
        // undivided.
        if (values > VarFileMaxValues) {
            c.fail(QString("%1: the capture comes to more than %2 values, the most one run polls")
                       .arg(where)
                       .arg(VarFileMaxValues));
            break;
        }
        s->variables.append(v);
    }
    const QJsonObject file = c.object(o, "variables_file", "sidecar");
    s->varsPath = c.text(file, "path", "sidecar variables_file");
    s->varsFile = file.value("content").toObject();

    const QJsonObject driver = c.object(o, "driver", "sidecar");
    s->driverPath = c.text(driver, "path", "sidecar driver");
    s->driverVersion = c.text(driver, "version", "sidecar driver");
    s->driverSha1 = c.text(driver, "sha1", "sidecar driver");
    s->host = o.value("host").toObject();

    // The first version must have the list, even if empty; the current one may leave it out.
    const QJsonArray calls =
        version == FirstFormatVersion || o.contains("host_calls") ? c.array(o, "host_calls", "sidecar") : QJsonArray();
    for (int i = 0; i < calls.size() && !c.failed(); ++i) {
        const QString where = QString("sidecar host call %1").arg(i + 1);
        if (!calls.at(i).isObject()) {
            c.fail(where + ": not an object");
            break;
        }
        HostCall h;
        // The pointer to the last call is used only inside readCall, before the append that may
        // move the list's storage.
        if (readCall(c, calls.at(i).toObject(), where, s->calls.isEmpty() ? nullptr : &s->calls.last(), &h))
            s->calls.append(h);
    }
    // For the first version the count is taken from the list just read; later it is the sidecar's
    // own number, which is not compared with the calls held here.
    s->callCount =
        version == FirstFormatVersion ? quint32(s->calls.size()) : quint32(c.integer(o, "calls", "sidecar", 0));
    s->exchanges = quint32(c.integer(o, "exchanges", "sidecar", 0));
    // Optional: a missing or non-boolean value counts as not complete.
    s->complete = o.value("complete").toBool();
    return !c.failed();
}

QString sidecarPath(const QString &capturePath)
{
    return capturePath + ".json";
}

QString callsPath(const QString &capturePath)
{
    return capturePath + ".calls";
}

// Compact JSON holds no line break, so one call is one line. The line end is not included; the
// caller must add it, since the readers drop a last line without one. Indexes start at 1.
QByteArray callLine(const HostCall &call, int index)
{
    QJsonObject o = callJson(call);
    o["index"] = index;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Appends to the calls already in setup, whose number tells which index comes next. For several
// parts it is therefore called once a part, in order, on the same setup. Calls read before a fault
// stay in the list.
bool readCalls(const QByteArray &text, const QString &name, Setup *setup, QString *error)
{
    error->clear();
    Checker c(error);
    const QList<QByteArray> lines = text.split('\n');
    // The last piece lacks its line end: empty, or a line the writer did not
    // finish (it stopped while writing it), which is no call.
    for (int i = 0; i + 1 < lines.size() && !c.failed(); ++i) {
        HostCall h;
        if (readCallLine(c, lines.at(i), QString("%1: line %2").arg(name).arg(i + 1), quint32(setup->calls.size()),
                         setup->calls.isEmpty() ? nullptr : &setup->calls.last(), &h)
            == LineNext)
            setup->calls.append(h);
    }
    return !c.failed();
}

CallReader::CallReader(const Setup &setup, const QStringList &captureFiles) : held_(setup.calls), files_(captureFiles)
{}

// Gives the session's calls one at a time, reading the files line by line instead of whole. False
// means either the end or a fault; only the error text tells them apart, and after a fault it
// stays false.
bool CallReader::next(HostCall *call)
{
    if (!error_.isEmpty())
        return false;
    // The sidecar's calls go first and are counted in taken_, so lines of a calls file that repeat
    // them are recognised by index.
    if (held_.size() > 0 && taken_ < quint32(held_.size())) {
        previous_ = held_.at(int(taken_++));
        *call = previous_;
        return true;
    }
    // error_ is known to be empty here, so the checker starts without a fault.
    Checker c(&error_);
    for (;;) {
        if (!file_.isOpen()) {
            // A part without calls has no calls file.
            while (nextFile_ < files_.size() && !file_.isOpen()) {
                // The position moves on even when the file does not open, so a part is tried once.
                // Line numbers for messages start again with each file that opens.
                file_.setFileName(callsPath(files_.at(nextFile_++)));
                if (file_.open(QIODevice::ReadOnly))
                    line_ = 0;
            }
            if (!file_.isOpen())
                return false;
        }
        const QByteArray line = file_.readLine();
        // Without its line end: the end of the file, or a line the writer
        // did not finish (it stopped while writing it), which is no call.
        if (!line.endsWith('\n')) {
            // readLine returns an empty line for a read error as well as at the end, so the file's
            // error state has to tell them apart.
            if (file_.error() != QFileDevice::NoError) {
                c.fail(QString("%1: %2").arg(file_.fileName(), file_.errorString()));
                return false;
            }
            // Closing makes the next pass open the following part. taken_ and previous_ are kept,
            // so index and order are checked across the boundary.
            file_.close();
            continue;
        }
        ++line_;
        const LineRead read =
            readCallLine(c, line.left(line.size() - 1), QString("%1: line %2").arg(file_.fileName()).arg(line_), taken_,
                         taken_ > 0 ? &previous_ : nullptr, call);
        if (read == LineBad)
            return false;
        if (read == LineNext) {
            ++taken_;
            // A copy is kept for the next order check, as the caller may change or discard its
            // own. A known line returns nothing and the loop reads on.
            previous_ = *call;
            return true;
        }
    }
}

QByteArray sessionNote(const QString &session, int part)
{
    return QString("corvalin capture session %1 part %2").arg(session).arg(part).toLatin1();
}

// Accepts exactly the form sessionNote writes, such as "corvalin capture session 3f9a part 2",
// which splits into six words. A doubled space adds an empty word and is refused. session and part
// are set only on success.
bool parseSessionNote(const QByteArray &payload, QString *session, int *part)
{
    // Read by hand: the note is untrusted input, and small.
    const QList<QByteArray> words = payload.split(' ');
    if (words.size() != 6 || words.at(0) != "corvalin" || words.at(1) != "capture" || words.at(2) != "session"
        || words.at(4) != "part" || words.at(3).isEmpty())
        return false;
    // Only lowercase hex digits pass, the form of a UUID without its braces and dashes.
    for (char c : words.at(3)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    bool ok = false;
    // toInt also clears ok for a number too large for an int; parts count from 1.
    const int n = words.at(5).toInt(&ok);
    if (!ok || n < 1)
        return false;
    *session = QString::fromLatin1(words.at(3));
    *part = n;
    return true;
}

} // namespace Capture
