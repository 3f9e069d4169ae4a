// corvalin-replay: runs a field trace made by corvalin-poll --capture again
// through a fresh driver, without a line or a PLC, and says whether the
// driver asks for exactly what it asked for then.
#include "DriverLibrary.h"
#include "Output.h"
#include "ReplaySession.h"
#include "RunStats.h"
#include "TerminalText.h"
#include "WholeWrite.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

// Why standard output could not be written; empty while it could.
QString outputError;

void write(FILE *stream, const QByteArray &bytes)
{
    // Straight to the descriptor, as the poll tool writes.
    const int error = writeWhole(fileno(stream), bytes.constData(), size_t(bytes.size()));
    if (error != 0 && stream == stdout && outputError.isEmpty())
        outputError = QString::fromLocal8Bit(std::strerror(error));
}

// A capture may come from anywhere: its texts (names, versions) never drive
// the terminal.
void print(FILE *stream, const QString &text)
{
    write(stream, terminalSafeLines(text).toLocal8Bit() + '\n');
}

int fail(bool json, const QString &message)
{
    if (json) {
        QJsonObject o;
        o["event"] = "error";
        o["message"] = message;
        o["exit_code"] = int(ReplayBadInput);
        write(stdout, jsonLine(o));
    }
    print(stderr, "corvalin-replay: " + message);
    return ReplayBadInput;
}

// The library beside the program: ../lib in the build tree, where the
// install put it otherwise.
QString defaultDriverPath(const QString &exeDir)
{
    const QString built = QDir(exeDir).filePath("../lib/libCorvalin.so");
#ifdef CORVALIN_INSTALLED_DRIVER
    const QString installed = QDir(exeDir).filePath(QStringLiteral(CORVALIN_INSTALLED_DRIVER));
    if (!QFileInfo::exists(built) && QFileInfo::exists(installed))
        return installed;
#endif
    return built;
}

QString fileSha1(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvalin-replay");
    QCommandLineParser p;
    p.setApplicationDescription(
        "corvalin-replay: replays a capture made by corvalin-poll --capture through a fresh driver.\n"
        "The driver gets the recorded setup and host calls, is served the recorded replies in order, and\n"
        "every request it builds is compared with the recorded one.\n\n"
        "Exit codes: 0 identical, 1 divergence (the first is printed), 2 a bad, truncated or\n"
        "mismatched capture or sidecar, a bad option, or standard output that cannot be written.");
    p.addPositionalArgument("FILE", "The capture (FILE.pcap; its sidecar FILE.pcap.json beside it).");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    p.addOption(help);
    p.addOptions({
        {"until", "Stop after exchange N.", "N"},
        {"trace", "Show every exchange replayed, decoded."},
        {"json", "One JSON object per line instead of text."},
        {"driver", "Driver library (default <exe dir>/../lib/libCorvalin.so).", "PATH"},
    });
    const bool json = app.arguments().contains("--json");
    if (!p.parse(app.arguments()))
        return fail(json, p.errorText() + " (see --help)");
    if (p.isSet(help)) {
        print(stdout, p.helpText());
        return 0;
    }
    if (p.positionalArguments().size() != 1)
        return fail(json, "give one capture file (see --help)");

    ReplayOptions options;
    options.capturePath = p.positionalArguments().first();
    options.trace = p.isSet("trace");
    options.json = p.isSet("json");
    if (p.isSet("until")) {
        bool ok = false;
        const qlonglong n = p.value("until").toLongLong(&ok);
        if (!ok || n < 1 || n > 0xFFFFFFFFLL)
            return fail(json,
                        QString("bad value \"%1\" for --until (an exchange number, from 1 to %2)")
                            .arg(p.value("until"))
                            .arg(0xFFFFFFFFLL));
        options.until = quint32(n);
    }

    const LoadedTrace trace = loadTrace(options.capturePath, options.until);
    if (!trace.error.isEmpty())
        return fail(json, trace.error);

    const QString driverPath = p.isSet("driver") ? p.value("driver") : defaultDriverPath(app.applicationDirPath());
    DriverLibrary driver;
    QString error;
    if (!driver.load(QDir::cleanPath(driverPath), &error))
        return fail(json, error);

    auto out = [&options](const QString &text, const QJsonObject &o) {
        if (options.json) {
            if (!o.isEmpty())
                write(stdout, jsonLine(o));
        } else if (!text.isEmpty()) {
            print(stdout, text);
        }
    };
    const QString sha1 = fileSha1(driver.fileName());
    if (!trace.setup.driverSha1.isEmpty() && sha1 != trace.setup.driverSha1) {
        QJsonObject o;
        o["event"] = "note";
        o["text"] = "the driver is not the build the capture was made with";
        o["recorded_sha1"] = trace.setup.driverSha1;
        o["sha1"] = sha1;
        out(QString("note: the driver is not the build the capture was made with (%1 %2, recorded %3)")
                .arg(trace.setup.driverVersion, sha1.left(12), trace.setup.driverSha1.left(12)),
            o);
    }
    int code;
    QString failure;
    {
        ReplaySession session(driver.api(), options, out);
        code = session.run(trace);
        failure = session.error();
    }
    driver.unload();
    if (!failure.isEmpty())
        return fail(json, failure);
    // What it found went nowhere (a full disk): not an answer to rely on.
    if (!outputError.isEmpty())
        return fail(false, "standard output cannot be written: " + outputError);
    return code;
}
