// corvalin-sim: serves the simulated PLC on a pseudo-terminal or a serial
// device, for running a host and the driver against something real-looking.
#include "DeviceModel.h"
#include "DeviceState.h"
#include "InitValues.h"
#include "SerialLine.h"
#include "web/SimPanel.h"
#include "SimServer.h"

#include "tools/web/HttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Device;

namespace {

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

int usage(const QString &message)
{
    std::fprintf(stderr, "corvalin-sim: %s (see --help)\n", message.toLocal8Bit().constData());
    return 2;
}

// STATION:ADDR with a decimal station and a hex address ("1:0100").
bool parseSite(const QString &text, LifeSite *site)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool okStation = false, okAddress = false;
    const int station = parts[0].toInt(&okStation, 10);
    QString address = parts[1];
    if (address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        address = address.mid(2);
    const uint addr = address.toUInt(&okAddress, 16);
    if (!okStation || !okAddress || station < 0 || station > 255 || addr > 0xFFFF)
        return false;
    site->station = station;
    site->address = quint16(addr);
    return true;
}

// Whether --link may put its symlink at path: nothing there, or a symlink to
// a pseudo-terminal that no longer exists (left by a run that was killed).
bool linkPathFree(const QByteArray &path, QString *why)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT || (*why = QString::fromLocal8Bit(std::strerror(errno)), false);
    if (!S_ISLNK(st.st_mode)) {
        *why = QStringLiteral("it exists and is not a symlink; refusing to replace it");
        return false;
    }
    char target[4096];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    const QByteArray to = n > 0 ? QByteArray(target, int(n)) : QByteArray();
    if (!to.startsWith("/dev/pts/")) {
        *why = QStringLiteral("it is a symlink to %1, not to a pseudo-terminal; refusing to replace it")
                   .arg(QString::fromLocal8Bit(to));
        return false;
    }
    // A pseudo-terminal's device node lives as long as the process serving it.
    if (::access(to.constData(), F_OK) == 0) {
        *why = QStringLiteral("it is a symlink to %1, which a running process serves").arg(QString::fromLocal8Bit(to));
        return false;
    }
    return true;
}

// Removes path only if it is still the symlink to target that we made.
void removeOwnLink(const QByteArray &path, const QByteArray &target, ino_t inode)
{
    struct stat st;
    char now[4096];
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_ino != inode)
        return;
    const ssize_t n = ::readlink(path.constData(), now, sizeof now - 1);
    if (n > 0 && QByteArray(now, int(n)) == target)
        ::unlink(path.constData());
}

// Whether --state-out can be written at exit: a file that may be written, or
// none yet in a directory that may be.
bool stateFileWritable(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return (*why = QStringLiteral("it is a directory"), false);
        if (::access(name.constData(), W_OK) != 0)
            return (*why = QString::fromLocal8Bit(std::strerror(errno)), false);
        return true;
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(dir.constData(), W_OK | X_OK) != 0)
        return (*why = QString::fromLocal8Bit(std::strerror(errno)), false);
    return true;
}

bool parseRate(const QString &text, double *rate)
{
    bool ok = false;
    *rate = text.toDouble(&ok);
    return ok && *rate >= 0 && *rate <= 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvalin-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVALIN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated PLC for the Corvalin driver: stations 0..255, each with a D and a W area of\n"
                       "65536 16-bit words, answering variant A and variant B request frames.\n"
                       "By default it opens a pseudo-terminal and prints one line:\n"
                       "  corvalin-sim: serving on /dev/pts/N\n"
                       "At exit (SIGINT/SIGTERM) it prints a one-line summary to stderr."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption deviceOpt(QStringLiteral("device"),
                                       QStringLiteral("Serve on a serial device instead of a pseudo-terminal."),
                                       QStringLiteral("path"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Serial device baud rate (default 9600)."),
                                     QStringLiteral("n"), QStringLiteral("9600"));
    const QCommandLineOption parityOpt(QStringLiteral("parity"),
                                       QStringLiteral("Serial device parity: none, even or odd (default none)."),
                                       QStringLiteral("p"), QStringLiteral("none"));
    const QCommandLineOption dataBitsOpt(QStringLiteral("data-bits"),
                                         QStringLiteral("Serial device data bits, 5..8 (default 8)."),
                                         QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption stopBitsOpt(QStringLiteral("stop-bits"),
                                         QStringLiteral("Serial device stop bits, 1 or 2 (default 1)."),
                                         QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption linkOpt(
        QStringLiteral("link"),
        QStringLiteral("Also make a symlink to the line at this path (removed at exit). PATH must not exist, or be a "
                       "link left to a pseudo-terminal that is gone."),
        QStringLiteral("path"));
    const QCommandLineOption initOpt(QStringLiteral("init"),
                                     QStringLiteral("Initial values from a JSON file (see sim/README.md)."),
                                     QStringLiteral("file"));
    const QCommandLineOption counterOpt(
        QStringLiteral("counter"),
        QStringLiteral("16-bit D word that counts up once a second (default 1:0100; hex address)."),
        QStringLiteral("station:addr"), QStringLiteral("1:0100"));
    const QCommandLineOption waveOpt(
        QStringLiteral("wave"),
        QStringLiteral("Float (type 5, two D words) following 50+50*sin(2*pi*t/60s), one decimal (default 1:0200)."),
        QStringLiteral("station:addr"), QStringLiteral("1:0200"));
    const QCommandLineOption clockOpt(
        QStringLiteral("clock"),
        QStringLiteral("COUNT 32-bit D values (type 2) at ADDR, ADDR+2, ... that hold the wall-clock time of their "
                       "last change in ms modulo 2^31, set every 100 ms (for latency measurements)."),
        QStringLiteral("station:addr:count"));
    const QCommandLineOption noLifeOpt(QStringLiteral("no-life"),
                                       QStringLiteral("No counter and no wave: values change only by writes."));
    const QCommandLineOption seedOpt(
        QStringLiteral("seed"),
        QStringLiteral(
            "Seed of the fault generator, for repeatable runs (default: from the clock; the summary shows it)."),
        QStringLiteral("n"));
    const QCommandLineOption dropOpt(QStringLiteral("drop"), QStringLiteral("Chance 0..1 that a reply is not sent."),
                                     QStringLiteral("rate"));
    const QCommandLineOption corruptOpt(
        QStringLiteral("corrupt"), QStringLiteral("Chance 0..1 that a reply's last byte (its checksum) is inverted."),
        QStringLiteral("rate"));
    const QCommandLineOption truncateOpt(QStringLiteral("truncate"),
                                         QStringLiteral("Chance 0..1 that a reply is cut short (0..L-1 bytes sent)."),
                                         QStringLiteral("rate"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"),
                                      QStringLiteral("Chance 0..1 that a reply is sent MS milliseconds late."),
                                      QStringLiteral("rate:ms"));
    const QCommandLineOption paceOpt(
        QStringLiteral("pace-baud"),
        QStringLiteral("Emulate an N-baud 8N1 line (10 bits a byte): answer after the request's line time, send "
                       "replies at line speed. 0: as fast as possible."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption gapOpt(
        QStringLiteral("gap"),
        QStringLiteral("Idle milliseconds after which bytes that form no frame are dropped (default 50)."),
        QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption stateOpt(
        QStringLiteral("state-out"),
        QStringLiteral("At exit write every non-zero word, by station and area, as JSON to this file."),
        QStringLiteral("file"));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"), QStringLiteral("Log every frame in hex to stderr."));
    const QCommandLineOption httpOpt(
        QStringLiteral("http"),
        QStringLiteral(
            "Serve a web panel (words, counters, fault rates) on [ADDR:]PORT; address 127.0.0.1 unless given, port 0 "
            "picks a free one. Its address, with the token that changes need, goes to stderr."),
        QStringLiteral("[addr:]port"));
    for (const QCommandLineOption &o :
         {deviceOpt,   baudOpt,  parityOpt, dataBitsOpt, stopBitsOpt, linkOpt,    initOpt,
          counterOpt,  waveOpt,  clockOpt,  noLifeOpt,   seedOpt,     dropOpt,    corruptOpt,
          truncateOpt, delayOpt, paceOpt,   gapOpt,      stateOpt,    verboseOpt, httpOpt})
        parser.addOption(o);
    // A command line it cannot read is bad usage like any bad value (2);
    // process() would end with 1, the code of a line that cannot be served.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    parser.process(app); // --help, --version
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    ServerOptions options;
    options.verbose = parser.isSet(verboseOpt);
    bool ok = false;
    options.paceBaud = parser.value(paceOpt).toInt(&ok);
    if (!ok || options.paceBaud < 0)
        return usage(QStringLiteral("--pace-baud needs a number from 0 to 2147483647"));
    options.gapMs = parser.value(gapOpt).toInt(&ok);
    if (!ok || options.gapMs < 1)
        return usage(QStringLiteral("--gap needs a number of milliseconds from 1 to 2147483647"));
    // Neither is made with --no-life: one asked for as well would be left
    // out without a word.
    if (parser.isSet(noLifeOpt) && (parser.isSet(counterOpt) || parser.isSet(waveOpt)))
        return usage(QStringLiteral("--no-life makes neither counter nor wave: leave out --%1 or --no-life")
                         .arg(parser.isSet(counterOpt) ? QStringLiteral("counter") : QStringLiteral("wave")));
    if (!parser.isSet(noLifeOpt)) {
        options.counter.enabled = options.wave.enabled = true;
        if (!parseSite(parser.value(counterOpt), &options.counter))
            return usage(QStringLiteral("--counter needs STATION:ADDR, e.g. 1:0100"));
        // A float: two words, the second at the next address.
        if (!parseSite(parser.value(waveOpt), &options.wave) || options.wave.address == 0xFFFF)
            return usage(QStringLiteral("--wave needs STATION:ADDR, e.g. 1:0200, with ADDR up to FFFE (a float "
                                        "takes two words)"));
    }
    if (parser.isSet(clockOpt)) {
        const QString text = parser.value(clockOpt);
        const int cut = text.lastIndexOf(QLatin1Char(':'));
        bool okCount = false;
        const int count = text.mid(cut + 1).toInt(&okCount);
        LifeSite site;
        if (cut <= 0 || !okCount || count < 1 || !parseSite(text.left(cut), &site)
            || qint64(site.address) + 2 * (qint64(count) - 1) + 1 > 0xFFFF)
            return usage(QStringLiteral("--clock needs STATION:ADDR:COUNT, e.g. 1:1000:100, all within the area"));
        options.clock.enabled = true;
        options.clock.station = site.station;
        options.clock.address = site.address;
        options.clock.count = count;
    }
    const struct
    {
        const QCommandLineOption &option;
        double *rate;
    } rates[] = {{dropOpt, &options.faults.drop},
                 {corruptOpt, &options.faults.corrupt},
                 {truncateOpt, &options.faults.truncate}};
    for (const auto &r : rates) {
        if (parser.isSet(r.option) && !parseRate(parser.value(r.option), r.rate))
            return usage(QStringLiteral("bad value \"%1\" for --%2 (a fault rate, a number from 0 to 1)")
                             .arg(parser.value(r.option), r.option.names().first()));
    }
    if (parser.isSet(delayOpt)) {
        const QStringList parts = parser.value(delayOpt).split(QLatin1Char(':'));
        if (parts.size() != 2 || !parseRate(parts[0], &options.faults.delay))
            return usage(QStringLiteral("--delay needs RATE:MS, e.g. 0.1:300 (RATE 0 to 1, MS 0 to 2147483647)"));
        options.faults.delayMs = parts[1].toInt(&ok);
        if (!ok || options.faults.delayMs < 0)
            return usage(QStringLiteral("--delay needs RATE:MS, e.g. 0.1:300 (RATE 0 to 1, MS 0 to 2147483647)"));
    }
    if (parser.isSet(seedOpt)) {
        options.seed = parser.value(seedOpt).toUInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--seed needs a number 0..4294967295"));
    } else {
        options.seed = quint32(std::time(nullptr)) ^ quint32(::getpid());
    }

    LineSettings line;
    line.baud = parser.value(baudOpt).toInt(&ok);
    if (!ok || !SerialLine::baudSupported(line.baud))
        return usage(QStringLiteral("unsupported --baud %1").arg(parser.value(baudOpt)));
    const QString parity = parser.value(parityOpt).toLower();
    if (parity == QLatin1String("none") || parity == QLatin1String("n"))
        line.parity = 'N';
    else if (parity == QLatin1String("even") || parity == QLatin1String("e"))
        line.parity = 'E';
    else if (parity == QLatin1String("odd") || parity == QLatin1String("o"))
        line.parity = 'O';
    else
        return usage(QStringLiteral("--parity is none, even or odd"));
    line.dataBits = parser.value(dataBitsOpt).toInt(&ok);
    if (!ok || line.dataBits < 5 || line.dataBits > 8)
        return usage(QStringLiteral("--data-bits is 5..8"));
    line.stopBits = parser.value(stopBitsOpt).toInt(&ok);
    if (!ok || (line.stopBits != 1 && line.stopBits != 2))
        return usage(QStringLiteral("--stop-bits is 1 or 2"));

    std::string httpAddress;
    int httpPort = 0;
    if (parser.isSet(httpOpt)) {
        std::string why;
        if (!Web::parseListenAddress(parser.value(httpOpt).trimmed().toStdString(), &httpAddress, &httpPort, &why))
            return usage(QStringLiteral("--http: %1").arg(QString::fromStdString(why)));
    }

    DeviceModel model;
    if (parser.isSet(initOpt)) {
        QString error;
        if (!loadInitFile(parser.value(initOpt), model, &error))
            return usage(QStringLiteral("--init: %1").arg(error));
    }

    // Found out now, not when the run's state is lost at its end.
    if (parser.isSet(stateOpt)) {
        QString why;
        if (parser.value(stateOpt).isEmpty() || !stateFileWritable(parser.value(stateOpt), &why))
            return usage(QStringLiteral("--state-out %1: cannot be written: %2")
                             .arg(parser.value(stateOpt), why.isEmpty() ? QStringLiteral("no file name") : why));
    }

    SerialLine serial;
    QString error;
    const bool opened =
        parser.isSet(deviceOpt) ? serial.openDevice(parser.value(deviceOpt), line, &error) : serial.openPty(&error);
    if (!opened) {
        std::fprintf(stderr, "corvalin-sim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    const QByteArray linkPath = QFile::encodeName(parser.value(linkOpt));
    const QByteArray linkTarget = QFile::encodeName(serial.path());
    ino_t linkInode = 0;
    if (parser.isSet(linkOpt)) {
        QString why;
        if (linkPath.isEmpty())
            return usage(QStringLiteral("--link needs a path"));
        if (!linkPathFree(linkPath, &why)) {
            std::fprintf(stderr, "corvalin-sim: --link %s: %s\n", linkPath.constData(), why.toLocal8Bit().constData());
            return 2;
        }
        ::unlink(linkPath.constData()); // only ever a dead link here
        struct stat st;
        if (::symlink(linkTarget.constData(), linkPath.constData()) != 0 || ::lstat(linkPath.constData(), &st) != 0) {
            std::fprintf(stderr, "corvalin-sim: --link %s: %s\n", linkPath.constData(), std::strerror(errno));
            return errno == EEXIST ? 2 : 1;
        }
        linkInode = st.st_ino;
    }

    // The stop signals are held back everywhere but in the serving loop's
    // wait, which lets them in and so ends: the wait has only the line to
    // watch. Held back before any thread starts, so every thread holds them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    SimServer server(model, serial.fd(), options);
    SimPanel panel(model, server);
    if (parser.isSet(httpOpt)) {
        QString why;
        if (!panel.start(httpAddress, httpPort, serial.path(), &why)) {
            std::fprintf(stderr, "corvalin-sim: %s\n", why.toLocal8Bit().constData());
            if (linkInode != 0)
                removeOwnLink(linkPath, linkTarget, linkInode);
            return 1;
        }
        std::fprintf(stderr, "corvalin-sim: web panel on %s\n", panel.url().toLocal8Bit().constData());
        std::fflush(stderr);
    }

    std::printf("corvalin-sim: serving on %s\n", serial.path().toLocal8Bit().constData());
    std::fflush(stdout);

    const bool clean = server.run(&g_stop, &waitMask);

    // What the stop must leave comes before the panel closes, which can take
    // up to two seconds: a supervisor that kills the program after less (the
    // poll tool waits two) then loses nothing.
    if (linkInode != 0)
        removeOwnLink(linkPath, linkTarget, linkInode);
    int status = clean ? 0 : 1;
    if (parser.isSet(stateOpt)) {
        QFile out(parser.value(stateOpt));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(QJsonDocument(deviceStateJson(model)).toJson());
        } else {
            std::fprintf(stderr, "corvalin-sim: --state-out: %s\n", out.errorString().toLocal8Bit().constData());
            status = 1;
        }
    }
    std::fprintf(stderr, "corvalin-sim: %s\n", server.summaryLine().toLocal8Bit().constData());
    std::fflush(stderr);
    panel.stop();
    return status;
}
