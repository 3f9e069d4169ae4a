#include "ReplaySession.h"

#include "FrameText.h"
#include "Output.h"
#include "RunStats.h"
#include "ValueCodec.h"
#include "VarFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace Capture;

namespace {

// How often an empty turn of the scheduler is asked again, as a host would.
const int IdleTurns = 1000;

void ignoreFinish(int, int, int, int) {}
void ignoreChange(QList<VarInfo> *, int, int) {}

QString frameLabel(const RecordHeader &h)
{
    QString text = QString("%1 %2").arg(listKindName(h.listKind), frameKindName(h.kind));
    if (h.frameCount > 1)
        text += QString(", frame %1/%2").arg(h.frameNo).arg(h.frameCount);
    if (h.retry > 0)
        text += QString(", repeat %1").arg(h.retry);
    return text;
}

} // namespace

LoadedTrace loadTrace(const QString &path, quint32 until)
{
    LoadedTrace t;
    // A capture that is not there is named, not its sidecar.
    QFile capture(path);
    if (!capture.open(QIODevice::ReadOnly)) {
        t.error = QString("cannot open %1: %2").arg(path, capture.errorString());
        return t;
    }
    capture.close();
    const QString sidecar = sidecarPath(path);
    QFile f(sidecar);
    if (!f.open(QIODevice::ReadOnly)) {
        t.error = QString("%1: %2 (a capture is read with its sidecar)").arg(sidecar, f.errorString());
        return t;
    }
    QString why;
    if (!Setup::fromJson(f.readAll(), &t.setup, &why)) {
        t.error = QString("%1: %2").arg(sidecar, why);
        return t;
    }
    const QDir dir = QFileInfo(path).dir();
    QStringList files;
    for (const QString &name : t.setup.earlierParts)
        files << dir.filePath(name);
    files << path;
    // The calls beside each file, in order, counted here and read again as
    // they are made: a long run of writes is many calls, and none is kept.
    // (The first format kept them in the sidecar, and beside a file only
    // those made since its sidecar was written, when its writer did not close it.)
    t.parts = files;
    {
        CallReader calls(t.setup, files);
        HostCall call;
        while (calls.next(&call)) {
        }
        if (!calls.error().isEmpty()) {
            t.error = calls.error();
            return t;
        }
        t.calls = calls.taken();
    }
    const Setup &s = t.setup;

    // Every file is checked through here, an exchange at a time, before any
    // is replayed; none is kept, as a trace may be larger than memory.
    quint32 last = 0; // the last exchange read
    bool lastAnswered = true;
    for (int i = 0; i < files.size(); ++i) {
        QString fault; // of the exchanges in this file
        const CaptureFile c = readCaptureFile(files.at(i), [&](const Exchange &e) {
            if (e.number != last + 1) {
                fault = QString("%1: exchange %2 where %3 comes next").arg(files.at(i)).arg(e.number).arg(last + 1);
                return false;
            }
            if (e.request.variant != (s.variant() == 0 ? 0 : 1)) {
                fault = QString("the sidecar %1 does not match %2: exchange %3 is variant %4, the sidecar "
                                "sets up variant %5")
                            .arg(sidecar, files.at(i))
                            .arg(e.number)
                            .arg(e.request.variant ? "B" : "A")
                            .arg(s.variant() ? "B" : "A");
                return false;
            }
            last = e.number;
            lastAnswered = e.hasReply;
            return true;
        });
        if (c.session.isEmpty() && !c.ok()) {
            t.error = c.error;
            return t;
        }
        if (c.session != s.session || c.part != i + 1) {
            t.error = QString("the sidecar %1 does not match %2: the file is part %3 of session %4, the sidecar "
                              "expects part %5 of session %6")
                          .arg(sidecar, files.at(i))
                          .arg(c.part)
                          .arg(c.session)
                          .arg(i + 1)
                          .arg(s.session);
            return t;
        }
        if (!fault.isEmpty()) {
            t.error = fault;
            return t;
        }
        t.files << files.at(i);
        if (!c.ok()) {
            const quint32 whole = last;
            if (until == 0 || until > whole) {
                t.error = c.error
                    + (whole > 0 ? QString(" (exchanges 1 to %1 are whole: replay them with --until %1)").arg(whole)
                                 : QString());
                return t;
            }
            // What --until asks for is all before the fault, also when the
            // fault is in an earlier part: the later parts are not needed.
            t.notes << QString("%1; replaying the whole exchanges before it").arg(c.error);
            break;
        }
    }
    if (last > 0 && !lastAnswered) {
        t.notes << QString("exchange %1 has no reply: the capture ended during it").arg(last);
        --last;
    }
    t.last = last;
    // Without its calls a capture is not replayed as it ran.
    const quint32 callsRead = t.calls;
    if (callsRead < s.callCount || (s.complete && callsRead != s.callCount)) {
        t.error = QString("the sidecar %1 counts %2 host calls, the calls files beside the capture hold %3")
                      .arg(sidecar)
                      .arg(s.callCount)
                      .arg(callsRead);
        return t;
    }
    if (s.complete && s.exchanges != last && t.error.isEmpty() && t.notes.isEmpty()) {
        t.error = QString("the sidecar %1 does not match %2: it counts %3 exchanges, the files hold %4")
                      .arg(sidecar, path)
                      .arg(s.exchanges)
                      .arg(last);
    }
    return t;
}

ReplaySession::ReplaySession(const DriverApi &api, const ReplayOptions &options,
                             std::function<void(const QString &, const QJsonObject &)> out)
    : api_(api)
    , options_(options)
    , out_(out)
{
    std::memset(static_cast<void *>(&com_), 0, sizeof com_);
}

void ReplaySession::setUp(const Setup &s)
{
    int *words = reinterpret_cast<int *>(&com_);
    for (int i = 0; i < s.comWords.size() && i < Setup::ComWords; ++i)
        words[i] = s.comWords.at(i);
    api_.SetComInfo(&com_);
    api_.RegistCallBackFuncIntf(ignoreFinish, ignoreChange);
    std::vector<std::unique_ptr<VarDefInfo>> defs;
    QList<VarDefInfo *> list;
    for (const SetupVar &v : s.variables) {
        std::unique_ptr<VarDefInfo> d(new VarDefInfo());
        d->dataType = static_cast<unsigned char>(v.dataType);
        d->stationNo = static_cast<unsigned char>(v.defStation);
        d->addrText = v.addrText;
        d->hostText = v.name;
        d->count = v.count;
        list.append(d.get());
        defs.push_back(std::move(d));
    }
    api_.ReCreatReadVarList(&list);

    // The definitions as the run's poll loop saw them, to tell the values a
    // read fetched from those it never did.
    variant_ = s.variant();
    PollVarList vars;
    QList<int> stations;
    read_.clear();
    vars_ = s.variables;
    lastRead_.clear();
    for (const SetupVar &v : s.variables) {
        PollVar p;
        p.name = v.name;
        p.addrText = v.addrText;
        QString addrText = v.addrText;
        p.regAddr = api_.PLCAddressChangeIntef(v.dataType, &addrText);
        p.count = v.count;
        p.dataType = qint8(v.dataType);
        p.stationNo = quint8(v.readStation);
        vars.append(p);
        stations.append(v.readStation);
        read_.push_back(std::vector<char>(std::size_t(qMax(1, valueCount(p))), 0));
        lastRead_.append(QByteArray());
    }
    coverage_ = CoverageIndex(vars, stations);
}

void ReplaySession::markRead(int listKind, int stationNo, int dataType, int regAddr, int frameIndex)
{
    if (listKind == 1)
        return; // a write fetches nothing
    for (const CoveredValue &c : coverage_.covered(variant_, stationNo, dataType, regAddr, frameIndex)) {
        std::vector<char> &flags = read_.at(std::size_t(c.var));
        if (std::size_t(c.element) < flags.size())
            flags[std::size_t(c.element)] = 1;
        // As the run refreshed the value it showed: a write the cache takes
        // later is not shown until a read brings it back.
        const SetupVar &v = vars_.at(c.var);
        QString addrText = v.addrText;
        QByteArray bytes;
        if (api_.GetRegisterData(0, v.dataType, &addrText, v.readStation, &bytes, v.count) == 1)
            lastRead_[c.var] = bytes;
    }
}

bool ReplaySession::applyCalls(CallReader &calls, quint32 exchange)
{
    for (;;) {
        if (!haveNextCall_) {
            haveNextCall_ = calls.next(&nextCall_);
            if (!haveNextCall_)
                return calls.error().isEmpty();
        }
        if (nextCall_.beforeExchange > exchange)
            return true;
        haveNextCall_ = false;
        const HostCall &c = nextCall_;
        if (c.kind == HostCall::SetRegisterData) {
            QString hostText = c.hostText, addrText = c.addrText;
            QByteArray value = c.value;
            api_.SetRegisterData(&hostText, c.dataType, &addrText, c.stationNo, &value, c.count, c.ownerKind,
                                 c.ownerId);
        } else {
            VarInfo var = VarInfo();
            var.ownerKind = c.ownerKind;
            var.ownerId = c.ownerId;
            var.variant = c.variant;
            var.linkId = c.linkId;
            var.hostText = c.hostText;
            var.addrText = c.addrText;
            var.dataType = c.dataType;
            var.regAddr = c.regAddr;
            var.stationNo = c.stationNo;
            var.count = c.count;
            api_.AddListOnceReadVar(&var, c.mode);
        }
        if (options_.trace) {
            QJsonObject o;
            o["event"] = "host_call";
            o["call"] = c.kind == HostCall::SetRegisterData ? "SetRegisterData" : "AddListOnceReadVar";
            o["var"] = c.hostText;
            o["before_exchange"] = double(c.beforeExchange);
            out_(QString("   %1 %2%3")
                     .arg(o["call"].toString(), c.hostText,
                          c.kind == HostCall::SetRegisterData ? " = " + hexBytes(c.value) : QString()),
                 o);
        }
    }
}

QHash<QString, ValueView> ReplaySession::viewsOf(const Setup &s) const
{
    // The variables file the run read, with the --format it was given: each
    // value is shown as the run showed it (scaled, in its format, with its unit).
    QHash<QString, ValueView> views;
    ValueFormat fallback = ValueFormat::Dec;
    if (!parseValueFormat(s.host.value("format").toString(), &fallback))
        fallback = ValueFormat::Dec;
    const int station = s.comWords.size() > 6 ? s.comWords.at(6) : 1;
    const VarFileResult file = parseVarFile(QJsonDocument(s.varsFile).toJson(QJsonDocument::Compact), station,
                                            [this](int selector, const QString &text) {
                                                QString copy = text;
                                                return api_.PLCAddressChangeIntef(selector, &copy);
                                            });
    if (file.ok) {
        for (const PollVar &v : file.vars)
            views.insert(v.name, v.view(fallback));
    }
    return views;
}

void ReplaySession::printValues(const Setup &s, QJsonObject *summary)
{
    const QHash<QString, ValueView> views = viewsOf(s);
    QJsonObject values;
    QStringList lines;
    for (int i = 0; i < s.variables.size(); ++i) {
        const SetupVar &v = s.variables.at(i);
        const std::vector<char> &read = read_.at(std::size_t(i));
        const QByteArray &bytes = lastRead_.at(i);
        // A definition of one of several values is named NAME[i].
        QString name = v.name;
        if (!views.contains(name) && name.endsWith(']') && name.lastIndexOf('[') > 0)
            name = name.left(name.lastIndexOf('['));
        ValueView view = views.value(name, makeView(v.dataType, ValueFormat::Dec, 1, 0, QString()));
        view.dataType = v.dataType;
        QString text = "-";
        // A value no exchange fetched is not shown, as the run did not show it.
        if (std::find(read.begin(), read.end(), 1) != read.end() && !bytes.isEmpty()) {
            const QList<double> list = decodeValues(v.dataType, bytes.left(byteLength(v.dataType, v.count)), v.count);
            QStringList parts;
            QJsonArray array;
            for (int k = 0; k < list.size(); ++k) {
                const bool fetched = std::size_t(k) < read.size() && read[std::size_t(k)];
                parts << (fetched ? engineeringText(view, list.at(k)) : QString("-"));
                array.append(fetched ? engineeringJson(view, list.at(k)) : QJsonValue());
            }
            text = withUnit(parts.join(", "), view.unit);
            values[v.name] = array.size() == 1 ? array.first() : QJsonValue(array);
        } else {
            values[v.name] = QJsonValue();
        }
        lines << QString("  %1 = %2").arg(v.name, text);
    }
    (*summary)["values"] = values;
    if (!options_.json)
        out_("final values:\n" + lines.join("\n"), QJsonObject());
}

int ReplaySession::run(const LoadedTrace &trace)
{
    const Setup &s = trace.setup;
    for (const QString &note : trace.notes) {
        QJsonObject o;
        o["event"] = "note";
        o["text"] = note;
        out_("note: " + note, o);
    }
    setUp(s);
    CallReader calls(s, trace.parts);
    haveNextCall_ = false;
    quint32 replayed = 0;
    QJsonObject summary;
    summary["event"] = "replay_result";
    const quint32 last = options_.until > 0 ? qMin(options_.until, trace.last) : trace.last;
    int verdict = -1; // set once an exchange diverges
    // Read again an exchange at a time, as loadTrace checked them.
    auto replayOne = [&](const Exchange &e) -> bool {
        if (e.number > last)
            return false;
        if (!applyCalls(calls, e.number)) {
            // Changed since it was checked.
            error_ = calls.error();
            verdict = ReplayBadInput;
            return false;
        }
        FrameInfo *f = nullptr;
        for (int turn = 0; turn < IdleTurns && !f; ++turn)
            f = api_.ComCommunication();

        RecordHeader built = e.request;
        QByteArray tx;
        int replyLen = 0;
        VarInfo framed = VarInfo();
        const int frameIndex = com_.frameIndex;
        if (f) {
            framed = f->var; // DataCom frees the frame record
            tx = (f->frameLen >= 0 && f->frameLen <= f->frame.size()) ? f->frame.left(f->frameLen) : f->frame;
            replyLen = f->replyLen;
            built.dataType = f->var.dataType;
            built.kind = frameKindOf(f->var.dataType, f->var.isWrite);
            built.expectedLen = replyLen;
        }
        QString what;
        if (!f)
            what = "the driver built no request";
        else if (tx != e.requestBytes)
            what = "the request differs";
        else if (replyLen != e.request.expectedLen)
            what = QString("the request expects %1 reply bytes, the recorded one %2")
                       .arg(replyLen)
                       .arg(e.request.expectedLen);

        int code = -1;
        if (what.isEmpty()) {
            QByteArray reply = e.replyBytes;
            ResultInfo *r = api_.DataCom(&reply, reply.size());
            code = r->resultCode;
            if (isSuccessCode(code)) {
                // A request that ended is named by the result record, a frame
                // of one going on by its frame record, as the run took them.
                const bool ended = com_.frameIndex >= com_.frameCount;
                markRead(r->listKind, ended ? r->stationNo : framed.stationNo, ended ? r->dataType : framed.dataType,
                         ended ? r->regAddr : framed.regAddr, frameIndex);
            }
            if (code != e.reply.resultCode)
                what = QString("the driver judged the reply %1 (%2), the recorded run %3 (%4)")
                           .arg(code)
                           .arg(resultCodeText(code))
                           .arg(e.reply.resultCode)
                           .arg(resultCodeText(e.reply.resultCode));
        }
        if (options_.trace && (what.isEmpty() || code >= 0)) {
            QJsonObject o;
            o["event"] = "exchange";
            o["exchange"] = double(e.number);
            o["tx"] = hexBytes(tx);
            o["rx"] = hexBytes(e.replyBytes);
            o["code"] = code;
            out_(QString("#%1 %2\n   TX %3  %4\n   RX %5  %6 -> code %7 %8")
                     .arg(e.number)
                     .arg(frameLabel(e.request), hexBytes(tx), describeRequest(built, tx),
                          e.replyBytes.isEmpty() ? QString("(nothing)") : hexBytes(e.replyBytes),
                          describeReply(e.reply, e.replyBytes))
                     .arg(code)
                     .arg(resultCodeText(code)),
                 o);
        }
        if (!what.isEmpty()) {
            QJsonObject o;
            o["event"] = "divergence";
            o["exchange"] = double(e.number);
            o["reason"] = what;
            o["recorded"] = hexBytes(e.requestBytes);
            o["recorded_text"] = describeRequest(e.request, e.requestBytes);
            o["built"] = f ? QJsonValue(hexBytes(tx)) : QJsonValue();
            o["built_text"] = f ? QJsonValue(describeRequest(built, tx)) : QJsonValue();
            if (code >= 0) {
                o["reply"] = hexBytes(e.replyBytes);
                o["recorded_code"] = e.reply.resultCode;
                o["code"] = code;
            }
            QString text = QString("divergence at exchange %1 (%2): %3\n  recorded: %4\n            %5")
                               .arg(e.number)
                               .arg(frameLabel(e.request), what, hexBytes(e.requestBytes),
                                    describeRequest(e.request, e.requestBytes));
            text += f ? QString("\n  built:    %1\n            %2").arg(hexBytes(tx), describeRequest(built, tx))
                      : QString("\n  built:    nothing");
            if (code >= 0)
                text += QString("\n  reply:    %1\n            %2")
                            .arg(e.replyBytes.isEmpty() ? QString("(nothing)") : hexBytes(e.replyBytes),
                                 describeReply(e.reply, e.replyBytes));
            out_(text, o);
            summary["identical"] = false;
            summary["exchanges"] = double(replayed);
            summary["diverged_at"] = double(e.number);
            printValues(s, &summary);
            if (options_.json)
                out_(QString(), summary);
            verdict = ReplayDiverged;
            return false;
        }
        ++replayed;
        return e.number < last;
    };
    for (const QString &file : trace.files) {
        if (replayed >= last)
            break;
        const CaptureFile c = readCaptureFile(file, replayOne);
        if (verdict >= 0)
            return verdict;
        // Changed since it was checked (it is still being written, say).
        if (!c.ok() && replayed < last) {
            error_ = c.error;
            return ReplayBadInput;
        }
    }
    summary["identical"] = true;
    summary["exchanges"] = double(replayed);
    out_(QString("replayed %1 exchanges, identical").arg(replayed), QJsonObject());
    printValues(s, &summary);
    if (options_.json)
        out_(QString(), summary);
    return ReplayIdentical;
}
