#include "PollOptions.h"

#include "CharacterBits.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QSet>

#include <cmath>

namespace {

const char *const Epilog = R"(
Variables file (JSON):
  {"variables": [{"name": "counter", "type": "int16", "address": "100"}, ...]}
  name     unique, no "="
  type     bit, int16, int32, int16w, int32w, float (or 0 to 5)
  address  hexadecimal register text for word types; for bit one of the status
           bit numbers 2 5 12 16 24 25 28 29 30 31 34 36 37 38 39 (decimal)
  station  0 to 255 (optional; any entry with a station turns on multi-station)
  count    units to read (default 1, 2 for int32/int32w/float)

Writes: --write NAME=VALUE queues VALUE (bit 0/1; integers decimal or 0x hex;
float decimal) --write-at seconds after the start. Bits 12 25 28 29 30 31 are
writable. --once NAME reads a variable once, --once-at seconds after the start.
With --duration, unfinished writes and one-shot reads get up to 2 s more.

Output: a table refreshed in place on a terminal; plain lines (one per variable
per refresh, plus events) otherwise; --json prints one JSON object per line.
--csv FILE also logs one row of values per refresh. The summary ends with
statistics per variable and for the line (--stats-every prints them meanwhile).

Variables may also give "unit", "scale" and "offset" (shown value = raw x scale
+ offset; a write is converted back), "format" (dec, hex, unsigned, bin; the
default is --format) and "description".

Exit codes:
  0  ok
  2  bad option or option value (also a --csv file that cannot be written)
  3  bad variables file
  4  port or simulator cannot be opened or started
  5  link failed: no exchange succeeded, the run ended in failing exchanges
     with no success for --link-window seconds, more than --max-loss percent
     of the exchanges were given up (link quality), or the port went away
     (without --reopen) or the simulator exited
  6  driver cannot be loaded or lacks an export
  7  a write or one-shot read failed or did not finish
  8  the MQTT broker refused the login (user, password, certificate), the
     client, or the gateway's status (its ACL)
)";

struct Parsed
{
    QString error;
    bool failed() const { return !error.isEmpty(); }
};

// Integer option in [low, high]; notes the first bad value in `state`.
int intValue(const QCommandLineParser &p, const QString &name, int fallback, int low, int high, Parsed *state)
{
    if (!p.isSet(name) || state->failed())
        return fallback;
    bool ok = false;
    const QString text = p.value(name);
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < low || v > high) {
        state->error =
            QString("bad value \"%1\" for --%2 (a whole number from %3 to %4)").arg(text, name).arg(low).arg(high);
        return fallback;
    }
    return static_cast<int>(v);
}

double secondsValue(const QCommandLineParser &p, const QString &name, double fallback, Parsed *state,
                    bool positive = false)
{
    if (!p.isSet(name) || state->failed())
        return fallback;
    bool ok = false;
    const QString text = p.value(name);
    const double v = text.toDouble(&ok);
    // At most 10^7 s (115 days): the message says so, as it says the least.
    if (!ok || !(v >= 0) || v > 1e7 || (positive && !(v >= 0.001))) {
        state->error = QString("bad value \"%1\" for --%2 (seconds, from %3 to 10000000)")
                           .arg(text, name, positive ? "0.001" : "0");
        return fallback;
    }
    return v;
}

// Words split as a POSIX shell splits them: by blanks, with '...' taken as
// it stands, "..." with \" and \\ in it, and \ before any other character
// outside quotes; false for a quote left open or a \ at the end.
bool shellWords(const QString &text, QStringList *words)
{
    words->clear();
    QString word;
    bool inWord = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == text.size())
                return false;
            if (text.at(i) != '\n')
                word += text.at(i);
        } else if (c == '\'') {
            const int close = text.indexOf('\'', i + 1);
            if (close < 0)
                return false;
            word += text.mid(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == text.size())
                    return false;
                const QChar d = text.at(i);
                if (d == '"')
                    break;
                if (d == '\\' && i + 1 < text.size()
                    && (text.at(i + 1) == '"' || text.at(i + 1) == '\\' || text.at(i + 1) == '$'
                        || text.at(i + 1) == '`'))
                    ++i;
                word += text.at(i);
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words->append(word);
    return true;
}

} // namespace

OptionsResult parsePollOptions(const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription("corvalin-poll: polls PLC variables through the Corvalin driver over a serial line.\n"
                                "Without --port it starts the device simulator on a pseudo-terminal.");
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version("version", "Show the version and exit.");
    p.addOption(help);
    p.addOption(version);
    p.addPositionalArgument("VARS", "The variables file (JSON), or give it with --vars.", "[VARS]");
    p.addOptions({
        {"vars", "The variables file (JSON).", "FILE"},
        {"port", "Serial port name or path (e.g. ttyUSB0, /dev/pts/3). Without it the simulator is started.", "NAME"},
        {"sim", "Simulator program (default <exe dir>/corvalin-sim).", "PATH"},
        {"sim-args", "Extra arguments for the simulator, e.g. \"--seed 7\".", "ARGS"},
        {"driver", "Driver library (default <exe dir>/../lib/libCorvalin.so, or where it was installed).", "PATH"},
        {"baud", "Baud rate (default 9600).", "N"},
        {"parity", "none, even or odd (default none).", "P"},
        {"data-bits", "5 to 8 (default 8).", "N"},
        {"stop-bits", "1, 1.5 (with 5 data bits) or 2 (default 1).", "N"},
        {"timeout", "Reply timeout in ms (default 200, or what a frame and its reply take on a slow line plus 100).",
         "MS"},
        {"idle-gap", "Silence in ms that ends a reply of any length (default 20).", "MS"},
        {"check-echo",
         "Discard a reply whose header does not repeat the request's (only for devices that echo; see --trace)."},
        {"reopen", "When the port goes away, open it again (after 1 s, doubling to 30 s) and poll on."},
        {"block", "Largest number of units in one split request (default 16).", "N"},
        {"station", "Station number of variables without their own (default 1).", "N"},
        {"retries", "Repeats of a failed exchange before it is given up (default 2).", "N"},
        {"multi-station", "Every variable carries its own station (on by itself when the file names stations)."},
        {"variant", "Protocol variant, A or B (default A).", "A|B"},
        {"link-id", "The link's identifier (default 0).", "N"},
        {"write", "Write VALUE to variable NAME (repeatable, once per variable).", "NAME=VALUE"},
        {"force", "Send a --write float value even when the device would store another value."},
        {"write-at", "Seconds after the start at which the writes are queued (default 0).", "SECONDS"},
        {"once", "Read variable NAME once (repeatable).", "NAME"},
        {"once-at", "Seconds after the start at which the one-shot reads are queued (default 0).", "SECONDS"},
        {"duration", "Stop after this many seconds (default: run until Ctrl-C or SIGTERM).", "SECONDS"},
        {"count", "Stop after this many exchanges (DataCom calls), e.g. for timing a fixed amount of work.", "N"},
        {"link-window", "Trouble without a success for this long at the end means a failed link (default 3).",
         "SECONDS"},
        {"max-loss", "More than this percentage of exchanges given up with a failure means a failed link (default 20).",
         "PERCENT"},
        {"interval", "Display refresh in ms (default 250 on a terminal, 1000 otherwise).", "MS"},
        {"trace", "Show every frame sent and reply received in hex, with timings and result codes."},
        {"json", "One JSON object per line for every event, instead of the table or plain lines."},
        {"plain", "Plain lines even on a terminal."},
        {"capture",
         "Write every frame and reply to this pcap file (and the setup to FILE.json) for Wireshark and "
         "corvalin-replay.",
         "FILE"},
        {"capture-max", "With --capture: go on in a new file (FILE-2.pcap, ...) when one would pass this size.", "MB"},
        {"rate", "One pass over the cyclic reads every MS milliseconds (default: as fast as the line allows).", "MS"},
        {"scans", "Stop after N complete passes over the cyclic reads (1: read everything once).", "N"},
        {"format", "Default display format of integers: dec, hex, unsigned or bin (default dec).", "FORMAT"},
        {"timestamps", "Times on plain lines and in the table: rel (seconds since the start, default) or iso.",
         "iso|rel"},
        {"csv", "Log the values to FILE, one row per refresh (appended; a header when the file is new).", "FILE"},
        {"stats-every", "Print the statistics every SECONDS too, not only in the summary.", "SECONDS"},
        {"rs485", "Turn on the port's RS-485 mode (RTS raised while sending)."},
        {"rts-delay-before", "With --rs485: RTS raised MS milliseconds before sending (default 0).", "MS"},
        {"rts-delay-after", "With --rs485: RTS kept up MS milliseconds after sending (default 0).", "MS"},
        {"write-every", "Repeat the writes every SECONDS for the whole run.", "SECONDS"},
        {"http",
         "Serve a live web panel on [ADDR:]PORT (address 127.0.0.1 unless given; port 0 picks a free one). "
         "The address is printed at start.",
         "[ADDR:]PORT"},
        {"http-writes", "Allow writes from the web panel, with the token printed in the panel's address."},
    });
    addMqttOptions(&p);

    OptionsResult result;
    if (!p.parse(args)) {
        result.error = p.errorText();
        return result;
    }
    if (p.isSet(help)) {
        result.status = OptionsResult::Help;
        result.helpText = p.helpText() + Epilog;
        return result;
    }
    if (p.isSet(version)) {
        result.status = OptionsResult::Version;
        return result;
    }

    PollOptions &o = result.options;
    Parsed state;
    const QStringList positional = p.positionalArguments();
    if (positional.size() > 1)
        state.error = "give one variables file";
    else if (positional.size() == 1 && p.isSet("vars"))
        state.error = "give the variables file either as an argument or with --vars, not both";
    else if (positional.size() == 1)
        o.varsFile = positional.first();
    else if (p.isSet("vars"))
        o.varsFile = p.value("vars");
    else
        state.error = "no variables file given";

    o.driverPath = p.value("driver");
    // An empty path (an unset shell variable) would quietly load the default.
    if (p.isSet("driver") && o.driverPath.trimmed().isEmpty() && !state.failed())
        state.error = "bad value \"\" for --driver (a library path; leave --driver out for the default)";
    o.port = p.value("port");
    if (p.isSet("port") && o.port.trimmed().isEmpty() && !state.failed())
        state.error = "--port needs a port name or path (leave --port out to start the simulator)";
    o.simPath = p.value("sim");
    if (p.isSet("sim") && o.simPath.trimmed().isEmpty() && !state.failed())
        state.error = "bad value \"\" for --sim (a program path; leave --sim out for the default)";
    if (p.isSet("sim-args") && !shellWords(p.value("sim-args"), &o.simArgs) && !state.failed())
        state.error = QString("bad value \"%1\" for --sim-args (arguments split as a shell splits them: a quote "
                              "is not closed, or a \\ ends them)")
                          .arg(p.value("sim-args"));

    o.baud = intValue(p, "baud", o.baud, 50, 4000000, &state);
    if (p.isSet("parity") && !state.failed()) {
        const QString v = p.value("parity").toLower();
        if (v == "none" || v == "n")
            o.parity = 'N';
        else if (v == "even" || v == "e")
            o.parity = 'E';
        else if (v == "odd" || v == "o")
            o.parity = 'O';
        else
            state.error = QString("bad value \"%1\" for --parity (none, even or odd)").arg(p.value("parity"));
    }
    o.dataBits = intValue(p, "data-bits", o.dataBits, 5, 8, &state);
    if (p.isSet("stop-bits") && !state.failed()) {
        o.stopBits = p.value("stop-bits");
        if (o.stopBits != "1" && o.stopBits != "1.5" && o.stopBits != "2")
            state.error = QString("bad value \"%1\" for --stop-bits (1, 1.5 or 2)").arg(o.stopBits);
        // The port would use 2: a line of 1.5 stop bits has 5 data bits.
        else if (o.stopBits == "1.5" && o.dataBits != 5)
            state.error = QString("--stop-bits 1.5 needs --data-bits 5 (with %1 data bits use 1 or 2)").arg(o.dataBits);
    }
    o.timeoutMs = intValue(p, "timeout", o.timeoutMs, 1, 600000, &state);
    o.timeoutGiven = p.isSet("timeout");
    o.idleGapMs = intValue(p, "idle-gap", o.idleGapMs, 1, 60000, &state);
    o.checkEcho = p.isSet("check-echo");
    o.reopen = p.isSet("reopen");
    // A pseudo-terminal's number goes to whichever program opens one next:
    // opened again, it may be another device's line (another simulator,
    // another bridge's PLC), and writes would go there. A link its maker
    // keeps follows the line instead.
    if (o.reopen && !state.failed()) {
        const QString path = QDir::cleanPath(o.port.startsWith('/') ? o.port : "/dev/" + o.port);
        if (path.startsWith("/dev/pts/"))
            state.error = QString("--reopen cannot follow the pseudo-terminal %1: once it is gone its number goes to "
                                  "the next program that opens one, so it may come back as another device's line; "
                                  "give a link its maker keeps (corvalin-sim --link PATH, socat's link=PATH)")
                              .arg(path);
    }
    o.force = p.isSet("force");

    o.blockLen = intValue(p, "block", o.blockLen, 1, 65535, &state);
    o.stationNo = intValue(p, "station", o.stationNo, 0, 255, &state);
    o.retryLimit = intValue(p, "retries", o.retryLimit, 0, 1000, &state);
    o.multiStation = p.isSet("multi-station");
    if (p.isSet("variant") && !state.failed()) {
        const QString v = p.value("variant").toUpper();
        if (v == "A")
            o.variant = 0;
        else if (v == "B")
            o.variant = 1;
        else
            state.error = QString("bad value \"%1\" for --variant (A or B)").arg(p.value("variant"));
    }
    o.linkId = intValue(p, "link-id", o.linkId, -2147483647 - 1, 2147483647, &state);

    QSet<QString> written;
    for (const QString &w : p.values("write")) {
        if (state.failed())
            break;
        const int eq = w.indexOf('=');
        const QString name = w.left(eq).trimmed();
        if (eq <= 0 || name.isEmpty() || w.mid(eq + 1).trimmed().isEmpty())
            state.error = QString("bad value \"%1\" for --write (NAME=VALUE)").arg(w);
        else if (written.contains(name))
            state.error = QString("--write names \"%1\" twice").arg(name);
        written.insert(name);
        o.writes.append(qMakePair(name, w.mid(eq + 1).trimmed()));
    }
    o.writeAtSec = secondsValue(p, "write-at", o.writeAtSec, &state);
    o.onces = p.values("once");
    o.onceAtSec = secondsValue(p, "once-at", o.onceAtSec, &state);
    if (!state.failed() && p.isSet("write-at") && o.writes.isEmpty())
        state.error = "--write-at needs at least one --write";
    if (!state.failed() && p.isSet("once-at") && o.onces.isEmpty())
        state.error = "--once-at needs at least one --once";
    o.durationSec = secondsValue(p, "duration", o.durationSec, &state);
    // Below a millisecond it would be 0, which means no limit at all.
    if (!state.failed() && o.durationSec > 0 && o.durationSec < 0.001)
        state.error = QString("bad value \"%1\" for --duration (seconds: 0 for no limit, else 0.001 to 10000000)")
                          .arg(p.value("duration"));
    o.exchangeCount = intValue(p, "count", o.exchangeCount, 0, 2147483647, &state);
    o.linkWindowSec = secondsValue(p, "link-window", o.linkWindowSec, &state);
    if (p.isSet("max-loss") && !state.failed()) {
        bool ok = false;
        o.maxLossPercent = p.value("max-loss").toDouble(&ok);
        if (!ok || !(o.maxLossPercent >= 0) || o.maxLossPercent > 100)
            state.error =
                QString("bad value \"%1\" for --max-loss (a percentage from 0 to 100)").arg(p.value("max-loss"));
    }
    o.intervalMs = intValue(p, "interval", o.intervalMs, 10, 3600000, &state);
    o.trace = p.isSet("trace");
    o.json = p.isSet("json");
    o.plain = p.isSet("plain");
    o.capturePath = p.value("capture");
    // Else an unset shell variable ran without a trace, and said nothing.
    if (p.isSet("capture") && o.capturePath.trimmed().isEmpty() && !state.failed())
        state.error = "bad value \"\" for --capture (a file name)";
    if (p.isSet("capture-max") && !state.failed()) {
        bool ok = false;
        o.captureMaxMb = p.value("capture-max").toDouble(&ok);
        if (!ok || !(o.captureMaxMb >= 0.001) || o.captureMaxMb > 1e6)
            state.error =
                QString("bad value \"%1\" for --capture-max (megabytes, 0.001 to 1000000)").arg(p.value("capture-max"));
    }
    if (!state.failed() && p.isSet("capture-max") && o.capturePath.isEmpty())
        state.error = "--capture-max needs --capture";
    if (!state.failed() && o.json && o.plain)
        state.error = "--json and --plain exclude each other";
    if (!state.failed())
        state.error = readMqttOptions(p, &o.mqtt);
    o.http = p.value("http").trimmed();
    o.httpWrites = p.isSet("http-writes");
    if (!state.failed() && p.isSet("http") && o.http.isEmpty())
        state.error = "bad value \"\" for --http ([ADDR:]PORT)";
    if (!state.failed() && o.httpWrites && o.http.isEmpty())
        state.error = "--http-writes needs --http";

    o.rateMs = intValue(p, "rate", o.rateMs, 1, 3600000, &state);
    o.scans = intValue(p, "scans", o.scans, 1, 2147483647, &state);
    if (p.isSet("format") && !state.failed() && !parseValueFormat(p.value("format"), &o.format))
        state.error = QString("bad value \"%1\" for --format (dec, hex, unsigned or bin)").arg(p.value("format"));
    if (p.isSet("timestamps") && !state.failed()) {
        const QString v = p.value("timestamps").toLower();
        if (v == "iso" || v == "rel")
            o.isoTimestamps = v == "iso";
        else
            state.error = QString("bad value \"%1\" for --timestamps (iso or rel)").arg(p.value("timestamps"));
    }
    if (p.isSet("csv") && !state.failed()) {
        o.csvFile = p.value("csv");
        if (o.csvFile.trimmed().isEmpty())
            state.error = "bad value \"\" for --csv (a file name)";
    }
    o.statsEverySec = secondsValue(p, "stats-every", o.statsEverySec, &state, true);
    o.rs485 = p.isSet("rs485");
    o.rtsDelayBeforeMs = intValue(p, "rts-delay-before", o.rtsDelayBeforeMs, 0, 1000, &state);
    o.rtsDelayAfterMs = intValue(p, "rts-delay-after", o.rtsDelayAfterMs, 0, 1000, &state);
    if (!state.failed() && !o.rs485 && (p.isSet("rts-delay-before") || p.isSet("rts-delay-after")))
        state.error =
            QString("--%1 needs --rs485").arg(p.isSet("rts-delay-before") ? "rts-delay-before" : "rts-delay-after");
    o.writeEverySec = secondsValue(p, "write-every", o.writeEverySec, &state, true);
    if (!state.failed() && p.isSet("write-every") && o.writes.isEmpty())
        state.error = "--write-every needs at least one --write";

    if (state.failed()) {
        result.error = state.error;
        return result;
    }
    result.status = OptionsResult::Run;
    return result;
}

int PollOptions::replyTimeoutMs(int frameBytes, int replyLen) const
{
    if (timeoutGiven || baud <= 0)
        return timeoutMs;
    const double lineMs = (frameBytes + qMax(0, replyLen)) * characterBits(dataBits, parity, stopBits) * 1000.0 / baud;
    return qMax(timeoutMs, int(std::ceil(lineMs)) + 100);
}
