#include "tests/trace/TraceRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

const char *const TraceVariables = R"({"variables": [
  {"name": "level",   "type": "int16",  "address": "100"},
  {"name": "total",   "type": "int32",  "address": "120"},
  {"name": "recipe",  "type": "int16w", "address": "10"},
  {"name": "batch",   "type": "int32w", "address": "20"},
  {"name": "setting", "type": "float",  "address": "300"},
  {"name": "run",     "type": "bit",    "address": "25"},
  {"name": "alarm",   "type": "bit",    "address": "12"}
]})";

const char *const TraceDevice = R"({"values": [
  {"station": 1, "type": "int16", "address": "100", "value": -7},
  {"station": 1, "type": "int32", "address": "120", "value": 123456},
  {"station": 1, "type": "int16w","address": "10",  "value": 4660},
  {"station": 1, "type": "int32w","address": "20",  "value": -2},
  {"station": 1, "type": "float", "address": "300", "value": 12.5},
  {"station": 1, "type": "bit",   "address": 25,    "value": 0}
]})";

QList<QJsonObject> PollRun::all(const QString &event) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &e : events)
        if (e.value("event").toString() == event)
            found << e;
    return found;
}

QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

QByteArray fromHex(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1().replace(' ', "").replace(':', ""));
}

Program runProgram(const QString &path, const QStringList &args, int timeoutMs)
{
    Program p;
    QProcess proc;
    proc.start(path, args);
    if (!proc.waitForStarted(5000) || !proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(5000);
        p.crashed = true;
    }
    p.crashed = p.crashed || proc.exitStatus() != QProcess::NormalExit;
    p.exitCode = proc.exitCode();
    p.out = proc.readAllStandardOutput();
    p.err = proc.readAllStandardError();
    return p;
}

Program replay(const QStringList &args)
{
    return runProgram(CORVALIN_REPLAY_PATH, args);
}

PollRun capturedPoll(const QTemporaryDir &dir, const char *name, const QStringList &args, const QString &simArgs,
                     const char *variables)
{
    PollRun run;
    run.pcap = dir.filePath(QString(name) + ".pcap");
    const QString vars = writeFile(dir, "vars.json", variables);
    const QString device = writeFile(dir, "device.json", TraceDevice);
    const Program p = runProgram(CORVALIN_POLL_PATH,
                                 QStringList() << "--vars" << vars << args << "--json"
                                               << "--trace"
                                               << "--capture" << run.pcap << "--sim-args"
                                               << simArgs + " --no-life --verbose --init " + device);
    run.exitCode = p.crashed ? -1 : p.exitCode;
    for (const QByteArray &line : p.out.split('\n'))
        if (!line.trimmed().isEmpty())
            run.events << QJsonDocument::fromJson(line).object();
    // corvalin-sim --verbose: "rx HEX", "tx HEX", "   fault: corrupted (reply was HEX)".
    const QRegularExpression frame("^corvalin-sim: (rx|tx) ([0-9A-F ]+)$");
    const QRegularExpression corrupt("^corvalin-sim:    fault: corrupted \\(reply was ([0-9A-F ]+)\\)$");
    for (const QByteArray &raw : p.err.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        const QRegularExpressionMatch m = frame.match(line);
        if (m.hasMatch())
            (m.captured(1) == "rx" ? run.simRx : run.simTx) << fromHex(m.captured(2));
        const QRegularExpressionMatch c = corrupt.match(line);
        if (c.hasMatch()) {
            QByteArray bytes = fromHex(c.captured(1));
            bytes[bytes.size() - 1] = char(~quint8(bytes.at(bytes.size() - 1)));
            run.corrupted << bytes;
        }
    }
    return run;
}

QList<QStringList> tsharkFields(const QString &pcap, const QStringList &fields, const QString &filter)
{
    QStringList args = {"-n", "-2",          "-r", pcap,           "-X", "lua_script:" CORVALIN_DISSECTOR,
                        "-T", "fields",      "-E", "separator=/t", "-E", "occurrence=a",
                        "-E", "aggregator=,"};
    if (!filter.isEmpty())
        args << "-Y" << filter;
    for (const QString &f : fields)
        args << "-e" << f;
    QProcess proc;
    // No user profile of whoever runs the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QFileInfo(pcap).dir().filePath("tshark-config"));
    env.insert("HOME", QFileInfo(pcap).dir().path());
    proc.setProcessEnvironment(env);
    proc.start(TSHARK_PATH, args);
    QList<QStringList> rows;
    if (!proc.waitForStarted(5000) || !proc.waitForFinished(60000)) {
        proc.kill();
        proc.waitForFinished(5000);
        return rows;
    }
    // A filter or field tshark does not know is a failure, not "no frames".
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        rows << QStringList{"tshark failed: " + QString::fromLocal8Bit(proc.readAllStandardError())};
        return rows;
    }
    for (const QByteArray &line : proc.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList cols = QString::fromLatin1(line).split('\t');
        while (cols.size() < fields.size())
            cols << QString();
        for (int i = 0; i < cols.size(); ++i)
            if (fields.value(i).startsWith("corvalin.payload") || fields.value(i) == "corvalin.stale")
                cols[i] = cols[i].remove(':').toLower();
        rows << cols;
    }
    return rows;
}
