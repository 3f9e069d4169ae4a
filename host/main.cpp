// corvalin-poll: the reference host. Loads the driver, reads the variables
// file, opens the serial line (or starts the simulator) and runs the poll pair.
#include "CaptureRecorder.h"
#include "CsvRecorder.h"
#include "Display.h"
#include "DriverLibrary.h"
#include "ExchangeEvents.h"
#include "MqttBridge.h"
#include "MqttGateway.h"
#include "PollOptions.h"
#include "PollSession.h"
#include "RunStats.h"
#include "SerialLink.h"
#include "SimProcess.h"
#include "StatisticsReport.h"
#include "VarFile.h"
#include "web/WebPanel.h"

#include "tools/web/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a supervisor's reload: end the run the same way.
    sigaction(SIGHUP, &action, nullptr);
    // A closed output pipe ends the run through the write error instead.
    std::signal(SIGPIPE, SIG_IGN);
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

void printText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Connects to the broker, waiting a little for its first answer so that a
// refused login ends the run at once. ExitOk, or the exit code.
int startBridge(const PollOptions &options, const PollVarList &vars, Display *display,
                std::unique_ptr<MqttBridge> *bridge)
{
    MqttSettings mqtt = options.mqtt;
    QString error;
    if (!loadMqttPassword(&mqtt, &error)) {
        display->error(error, ExitBadOption);
        return ExitBadOption;
    }
    const QString prefix = topicPrefix(mqtt, options.port);
    for (const PollVar &v : vars) {
        const QString problem = varTopicProblem(prefix, v.name);
        if (!problem.isEmpty()) {
            display->error(QString("%1: variable \"%2\" cannot be published under its name: %3")
                               .arg(options.varsFile, v.name, problem),
                           ExitBadVarFile);
            return ExitBadVarFile;
        }
    }
    bridge->reset(new MqttBridge(mqtt, prefix, vars, options.format));
    if (!(*bridge)->start(&error)) {
        display->error(error, ExitBadOption);
        return ExitBadOption;
    }
    if ((*bridge)->waitFirstAnswer(5000) == MqttBridge::RefusedLogin) {
        (*bridge)->refused(&error);
        display->error(error, ExitBrokerRefused);
        return ExitBrokerRefused;
    }
    return ExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvalin-poll");

    const OptionsResult parsed = parsePollOptions(QCoreApplication::arguments());
    if (parsed.status == OptionsResult::Help) {
        printText(stdout, parsed.helpText);
        return ExitOk;
    }
    if (parsed.status == OptionsResult::Version) {
        printText(stdout, "corvalin-poll " CORVALIN_VERSION "\n");
        return ExitOk;
    }
    const bool jsonWanted = QCoreApplication::arguments().contains("--json");
    Display early(jsonWanted ? Display::Json : Display::Plain);
    if (parsed.status == OptionsResult::Error) {
        early.error(parsed.error + " (see --help)", ExitBadOption);
        return ExitBadOption;
    }
    const PollOptions &options = parsed.options;
    const Display::Mode mode = options.json                          ? Display::Json
        : (options.plain || options.trace || !isatty(STDOUT_FILENO)) ? Display::Plain
                                                                     : Display::Table;
    Display display(mode);

    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString driverPath = options.driverPath.isEmpty() ? defaultDriverPath(exeDir) : options.driverPath;
    DriverLibrary driver;
    QString error;
    if (!driver.load(QDir::cleanPath(driverPath), &error)) {
        display.error(error, ExitDriver);
        return ExitDriver;
    }
    const DriverApi &api = driver.api();

    const VarFileResult file =
        loadVarFile(options.varsFile, options.stationNo, [&api](int selector, const QString &text) {
            QString copy = text;
            return api.PLCAddressChangeIntef(selector, &copy);
        });
    const QString addressError = file.ok ? wordAddressError(file.vars, options.variant) : QString();
    if (!file.ok || !addressError.isEmpty()) {
        display.error(file.ok ? options.varsFile + ": " + addressError : file.error, ExitBadVarFile);
        driver.unload();
        return ExitBadVarFile;
    }

    int exitCode = ExitOk;
    {
        PollSession session(api, options, file.vars, options.multiStation || file.anyStation);
        EventLog log(&display, options.trace);
        log.setIsoStamps(options.isoTimestamps);
        session.addObserver(&log);
        StatisticsReport statistics(&display, file.vars, options.statsEverySec);
        session.addObserver(&statistics);
        // Plain lines start after one interval, when there is something to show.
        const bool table = display.mode() == Display::Table;
        session.setRefresh(options.intervalMs > 0 ? options.intervalMs : (table ? 250 : 1000), table);
        // With a poll rate the display follows the passes, unless told otherwise.
        session.setRefreshPerPass(options.rateMs > 0 && options.intervalMs <= 0);
        if (!session.prepareRequests(&error)) {
            display.error(error, ExitBadOption);
            driver.unload();
            return ExitBadOption;
        }
        // Its header and cells are one per value: only when asked for.
        std::unique_ptr<CsvRecorder> csv;
        if (!options.csvFile.isEmpty()) {
            csv.reset(new CsvRecorder(file.vars));
            if (!csv->open(options.csvFile, &error)) {
                display.error("--csv: " + error, ExitBadOption);
                driver.unload();
                return ExitBadOption;
            }
            session.addObserver(csv.get());
        }
        CaptureRecorder capture(options, file.vars, options.multiStation || file.anyStation);
        if (!options.capturePath.isEmpty()) {
            if (!capture.open(options.capturePath, qint64(options.captureMaxMb * 1e6), driver.fileName(), &error)) {
                display.error("--capture: " + error, ExitBadOption);
                driver.unload();
                return ExitBadOption;
            }
            session.addObserver(&capture);
        }

        // The broker before the simulator: the password leaves the environment first.
        std::unique_ptr<MqttBridge> bridge;
        std::unique_ptr<MqttGateway> gateway;
        if (options.mqtt.enabled) {
            const int code = startBridge(options, file.vars, &display, &bridge);
            if (code != ExitOk) {
                driver.unload();
                return code;
            }
            gateway.reset(new MqttGateway(bridge.get(), file.vars, options.format, &display));
            session.addObserver(gateway.get());
        }

        // The web panel: after the checks of the command line, before the port.
        std::unique_ptr<WebPanel> panel;
        WebPanelSettings web;
        if (!options.http.isEmpty()) {
            std::string why;
            if (!Web::parseListenAddress(options.http.toStdString(), &web.address, &web.port, &why)) {
                display.error("--http: " + QString::fromStdString(why), ExitBadOption);
                driver.unload();
                return ExitBadOption;
            }
            const bool multiStation = options.multiStation || file.anyStation;
            QList<PanelVarDef> defs;
            for (const PollVar &v : file.vars) {
                PanelVarDef d;
                d.name = v.name;
                d.dataType = v.dataType;
                d.stationNo = multiStation ? v.stationNo : options.stationNo;
                d.address = v.addrText;
                d.regAddr = v.regAddr;
                d.count = v.count;
                d.view = v.view(options.format);
                d.description = v.description();
                defs.append(d);
            }
            web.writes = options.httpWrites;
            panel.reset(new WebPanel(defs));
        }

        installStopHandlers();
        SimProcess sim;
        QString portName = options.port;
        QString portText = options.port;
        if (portName.isEmpty()) {
            const QString simPath = options.simPath.isEmpty() ? QDir(exeDir).filePath("corvalin-sim") : options.simPath;
            // Ctrl-C while it starts ends the run as a stop, as a moment later.
            sim.watchStop(&stopRequested);
            if (!sim.start(simPath, options.simArgs, 5000, &portName, &error) && !sim.stopped()) {
                display.error(error, ExitPort);
                driver.unload();
                return ExitPort;
            }
            portText = sim.stopped() ? QString("the simulator (stopped while it started)") : portName + " (simulator)";
            // A simulator started with --http names its own panel before its
            // device; that line is for the user, whatever --trace says.
            for (const QByteArray &line : sim.takeOutput().split('\n')) {
                if (line.contains("web panel on") || (options.trace && !line.isEmpty()))
                    printText(stderr, QString::fromLocal8Bit(line) + "\n");
            }
        }
        if (panel && !stopRequested) {
            web.title = portText;
            if (!panel->start(web, &error)) {
                display.error(error, ExitPort);
                sim.stop();
                driver.unload();
                return ExitPort;
            }
            session.addObserver(panel.get());
            printText(stderr, "corvalin-poll: web panel on " + panel->url() + "\n");
            // The table redraws the screen: it keeps the address among its events.
            if (display.mode() == Display::Table)
                display.event(QJsonObject(), "web panel on " + panel->url());
        }

        SerialLink link;
        // A long --timeout or a slow line never keeps Ctrl-C waiting.
        link.watchStop(&stopRequested);
        SerialSettings settings;
        settings.name = portName;
        settings.baud = options.baud;
        settings.parity = options.parity;
        settings.dataBits = options.dataBits;
        settings.stopBits = options.stopBits;
        settings.rs485.enabled = options.rs485;
        settings.rs485.delayBeforeMs = options.rtsDelayBeforeMs;
        settings.rs485.delayAfterMs = options.rtsDelayAfterMs;
        // Stopped already: the run ends at its first look, without the port.
        if (!stopRequested && !link.open(settings, &error)) {
            display.error(error, ExitPort);
            sim.stop();
            driver.unload();
            return ExitPort;
        }

        exitCode = session.run(&link, options.port.isEmpty() ? &sim : nullptr, portText, &stopRequested);
        if (bridge) {
            QString why;
            if (bridge->refused(&why)) {
                display.error(why, ExitBrokerRefused);
                exitCode = ExitBrokerRefused;
            }
            bridge->stop(stopRequested ? "stopped by signal" : "run ended");
            gateway->showEvents(-1);
        }
        if (panel)
            panel->stop();
        link.close();
        sim.stop();
        // The driver's state ends here; the session's ComInfo outlives it.
        driver.unload();
    }
    return exitCode;
}
