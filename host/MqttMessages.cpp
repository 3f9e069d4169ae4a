/*
 * Builds the JSON payloads that go to the broker and reads the one kind that comes back, a write
 * request. The builders each fill a QJsonObject and end in the same compact serializer, with times
 * written as UTC text. Parsing goes the other way: the trimmed payload is told apart by its first
 * byte as JSON or bare text, then reduced to the text of one value. Nothing is kept between calls.
 */
#include "MqttMessages.h"

#include "tools/web/JsonNesting.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>

QString qualityName(Quality quality)
{
    switch (quality) {
    case Quality::Good: return "good";
    case Quality::Stale: return "stale";
    case Quality::Bad: return "bad";
    }
    return QString();
}

QString wallClockText(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
}

namespace {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray valueMessage(const VarSample &s)
{
    QJsonObject o;
    // Assigning an undefined value would remove the key from the object, so it becomes null here
    // and subscribers always find the same keys.
    o["value"] = s.value.isUndefined() ? QJsonValue() : s.value;
    o["raw"] = s.raw.isUndefined() ? QJsonValue() : s.raw;
    o["unit"] = s.unit.isEmpty() ? QJsonValue() : QJsonValue(s.unit);
    o["code"] = s.code;
    o["code_text"] = s.codeText;
    o["quality"] = qualityName(s.quality);
    o["time"] = wallClockText(s.timeMs);
    return compact(o);
}

QByteArray onlineMessage(const QJsonObject &link, bool writes, qint64 timeMs)
{
    QJsonObject o;
    o["state"] = "online";
    o["time"] = wallClockText(timeMs);
    o["writes"] = writes;
    o["link"] = link;
    return compact(o);
}

QByteArray offlineMessage(const QString &reason, qint64 timeMs)
{
    QJsonObject o;
    o["state"] = "offline";
    // A will is handed to the broker in advance, when the time of the loss cannot be known, so
    // without a reason the message carries the state alone.
    if (!reason.isEmpty()) {
        o["reason"] = reason;
        o["time"] = wallClockText(timeMs);
    }
    return compact(o);
}

namespace {

// A JSON scalar as the text --write takes.
bool scalarText(const QJsonValue &v, QString *text)
{
    if (v.isBool()) {
        *text = v.toBool() ? "1" : "0";
        return true;
    }
    if (v.isDouble()) {
        // The shortest text that gives the same double back, never in exponent form.
        *text = QString::number(v.toDouble(), 'f', QLocale::FloatingPointShortest);
        return true;
    }
    if (v.isString()) {
        *text = v.toString().trimmed();
        return !text->isEmpty();
    }
    // Null, an array, an object and a missing key (undefined) all end here.
    return false;
}

} // namespace

SetPayload parseSetPayload(const QByteArray &payload)
{
    SetPayload r;
    const QByteArray t = payload.trimmed();
    if (t.isEmpty()) {
        r.error = "empty payload";
        return r;
    }
    // An array goes this way too, so that it is refused and not taken as bare text.
    if (t.startsWith('{') || t.startsWith('[')) {
        // Only {"value": ...} is taken; anything nested is refused before Qt's
        // parser, which would keep the memory of an array a repeated key replaces.
        if (!Web::nestingWithin(t.constData(), size_t(t.size()), 1)) {
            r.error = "the JSON payload must be one flat object with \"value\" (nothing nested in it)";
            return r;
        }
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(t, &e);
        if (doc.isNull() || !doc.isObject()) {
            r.error = "payload is neither a JSON object with \"value\" nor a bare value";
            return r;
        }
        if (!scalarText(doc.object().value("value"), &r.valueText)) {
            r.error = "the JSON payload has no \"value\" that is a number, a string or true/false";
            return r;
        }
        r.ok = true;
        return r;
    }
    QString text = QString::fromUtf8(t);
    // One pair of quotes comes off: "12.5" in quotes gives 12.5, and an empty pair is refused
    // below. The size check keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.isEmpty()) {
        r.error = "empty value";
        return r;
    }
    r.valueText = text;
    r.ok = true;
    return r;
}

QString outcomeKindName(WriteOutcome::Kind kind)
{
    switch (kind) {
    case WriteOutcome::Acknowledged: return "acknowledged";
    case WriteOutcome::Sent: return "sent";
    case WriteOutcome::Failed: return "failed";
    case WriteOutcome::Refused: return "refused";
    }
    return QString();
}

QByteArray resultMessage(const WriteOutcome &w)
{
    QJsonObject o;
    o["result"] = outcomeKindName(w.kind);
    // Sent counts as ok although no device confirmed it; "result" tells the two apart.
    o["ok"] = w.kind == WriteOutcome::Acknowledged || w.kind == WriteOutcome::Sent;
    o["var"] = w.var;
    o["value"] = w.valueText.isEmpty() ? QJsonValue() : QJsonValue(w.valueText);
    o["code"] = w.code;
    if (!w.reason.isEmpty())
        o["reason"] = w.reason;
    if (w.duplicate)
        o["duplicate"] = true;
    o["time"] = wallClockText(w.timeMs);
    return compact(o);
}
