/*
 * Turns the --mqtt command line options into MqttSettings, and derives and checks the names that
 * become topics. Reading goes from the URL to the single values and then to the rules between
 * options, because the later checks use the tls flag, host and login set earlier. The first
 * problem ends it with an error text; an empty string means success. The password is loaded in a
 * separate step, which needs the user name and file path already in the settings. Topic names from
 * the command line and from variables go through the same level check.
 */
#include "MqttSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QUrl>

#include <cstdlib>
#include <sys/stat.h>

const char *const MqttPasswordVariable = "CORVALIN_MQTT_PASSWORD";
const int MaxTopicBytes = 65535;
const double MinHeartbeatSec = 0.01;

void addMqttOptions(QCommandLineParser *p)
{
    // The defaults named in these texts are set by the initializers of MqttSettings and by the
    // port choice in checkUrl, so both places must change together. An entry without a value name,
    // such as mqtt-writes, is a plain switch.
    p->addOptions({
        {"mqtt", "Publish every variable to an MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT].", "URL"},
        {"mqtt-prefix", "Topic prefix (default corvalin/<line>).", "PREFIX"},
        {"line", "The line's name in topics (default the port's name; \"sim\" for the simulator).", "NAME"},
        {"mqtt-every",
         "Publish every value and the status again this often, 0.01 to 86400 (default 60; 0 only on change).",
         "SECONDS"},
        {"mqtt-keepalive", "Keep-alive towards the broker, 5 to 3600 (default 10).", "SECONDS"},
        {"mqtt-qos", "QoS of what the gateway publishes, 0 or 1 (default 1).", "N"},
        {"mqtt-ca", "mqtts: CA certificate file that signed the broker's certificate.", "FILE"},
        {"mqtt-cert", "mqtts: client certificate file (with --mqtt-key).", "FILE"},
        {"mqtt-key", "mqtts: the client certificate's private key file.", "FILE"},
        {"mqtt-user",
         "User name towards the broker; the password comes from --mqtt-password-file or "
         "the environment variable CORVALIN_MQTT_PASSWORD.",
         "NAME"},
        {"mqtt-password-file", "File whose first line is the broker password (not readable by others).", "FILE"},
        {"mqtt-writes",
         "Take writes from <prefix>/<name>/set (needs --mqtt-user or --mqtt-cert, and mqtts:// unless the broker "
         "is on this machine)."},
    });
}

namespace {

// Fills tls, host and port only once the whole URL has passed; otherwise returns the error and
// leaves them as they were.
QString checkUrl(const QString &text, MqttSettings *s)
{
    // Strict mode makes a malformed URL invalid, where the default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "mqtt" && scheme != "mqtts") || url.host().isEmpty())
        return QString("bad value \"%1\" for --mqtt (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])").arg(text);
    if (!url.userInfo().isEmpty())
        return "--mqtt: no user or password in the URL; give --mqtt-user, and the password in "
               "--mqtt-password-file or CORVALIN_MQTT_PASSWORD";
    if (!url.path().isEmpty() && url.path() != "/")
        return QString("--mqtt: \"%1\" has a path; the topics come from --mqtt-prefix").arg(text);
    // Nothing after the address is read: none is taken as if it were.
    if (url.hasQuery() || url.hasFragment() || url.port() == 0)
        return QString("bad value \"%1\" for --mqtt (mqtt://HOST[:PORT] or mqtts://HOST[:PORT], PORT 1 to 65535)")
            .arg(text);
    s->tls = scheme == "mqtts";
    s->host = url.host();
    s->port = url.port(s->tls ? 8883 : 1883);
    return QString();
}

// A character a topic cannot hold: brokers and the client library refuse
// control characters (U+0000 to U+001F, U+007F to U+009F), the
// non-characters and a half of a surrogate pair without the other.
QString unpublishableCharacter(const QString &text)
{
    // The text is walked in UTF-16 units. A valid pair is joined into one code point and takes two
    // steps, so the range checks below see the real character.
    for (int i = 0; i < text.size(); ++i) {
        uint c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return "half of a surrogate pair";
        }
        // At least four digits, as Unicode writes them: a tab becomes U+0009.
        const QString code = "U+" + QString::number(c, 16).toUpper().rightJustified(4, '0');
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return "control character " + code;
        // The mask finds the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, just
        // as for U+FFFE itself.
        if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
            return "non-character " + code;
    }
    return QString();
}

// A broker on this machine: no network between the gateway and it.
bool loopbackHost(const QString &host)
{
    // QUrl::host() gives an IPv6 address without its brackets, so "::1" is the form to compare.
    if (host.compare("localhost", Qt::CaseInsensitive) == 0 || host == "::1")
        return true;
    const QStringList parts = host.split('.');
    if (parts.size() != 4 || parts.first() != "127")
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return true;
}

QString checkTopicPrefix(const QString &prefix)
{
    // A slash at either end or a double one would make an empty topic level.
    if (prefix.isEmpty() || prefix.startsWith('/') || prefix.endsWith('/') || prefix.contains("//"))
        return QString("bad value \"%1\" for --mqtt-prefix (topic levels joined by /, none empty)").arg(prefix);
    // + and # are MQTT's subscription wildcards and may not stand in a topic that is published to.
    if (prefix.contains('+') || prefix.contains('#') || prefix.contains(QChar(0)))
        return QString("bad value \"%1\" for --mqtt-prefix (no + or #)").arg(prefix);
    // The broker's own, as $SYS is: refused there (as if the ACL left the
    // login out), and elsewhere never sent to a subscriber of "#".
    if (prefix.startsWith('$'))
        return QString("bad value \"%1\" for --mqtt-prefix (a topic that starts with $ is the broker's own)")
            .arg(prefix);
    const QString character = unpublishableCharacter(prefix);
    if (!character.isEmpty())
        return QString("bad value \"%1\" for --mqtt-prefix (a %2 cannot be in a topic)").arg(prefix, character);
    return QString();
}

} // namespace

// On an error the settings may be filled in part, so they are of use only when the returned text
// is empty.
QString readMqttOptions(const QCommandLineParser &p, MqttSettings *s)
{
    static const char *const dependent[] = {
        "mqtt-prefix", "mqtt-every", "mqtt-keepalive", "mqtt-qos",           "mqtt-ca",
        "mqtt-cert",   "mqtt-key",   "mqtt-user",      "mqtt-password-file", "mqtt-writes"};
    // Without --mqtt the other options would have no effect, so giving one is an error. --line is
    // not in the list: it is read either way, but checked as a topic level only when there is a
    // broker.
    if (!p.isSet("mqtt")) {
        for (const char *name : dependent) {
            if (p.isSet(name))
                return QString("--%1 needs --mqtt").arg(name);
        }
        s->line = p.value("line");
        return QString();
    }
    s->enabled = true;
    // Must come first: the certificate rules below need tls, and the rule for writes needs tls and
    // host.
    QString error = checkUrl(p.value("mqtt"), s);
    if (!error.isEmpty())
        return error;

    s->line = p.value("line");
    // Asks isSet and not whether the text is empty, so that an explicitly empty name is refused
    // and does not fall back to the port's name. The prefix below is treated the same way.
    if (p.isSet("line")) {
        error = topicLevelProblem(s->line);
        if (!error.isEmpty())
            return QString("bad value \"%1\" for --line: %2").arg(s->line, error);
    }
    if (p.isSet("mqtt-prefix")) {
        s->prefix = p.value("mqtt-prefix");
        error = checkTopicPrefix(s->prefix);
        if (!error.isEmpty())
            return error;
    }
    if (p.isSet("mqtt-every")) {
        bool ok = false;
        s->everySec = p.value("mqtt-every").toDouble(&ok);
        // Every heartbeat is a status as well: 1e-9 put out one each time
        // round, 50,000 a second. The figures it carries are counted no more
        // often than --interval allows, every 10 ms.
        if (!ok || !(s->everySec == 0 || s->everySec >= MinHeartbeatSec) || s->everySec > 86400)
            return QString("bad value \"%1\" for --mqtt-every (seconds, 0.01 to 86400, or 0 for only on change)")
                .arg(p.value("mqtt-every"));
    }
    if (p.isSet("mqtt-keepalive")) {
        bool ok = false;
        s->keepAliveSec = p.value("mqtt-keepalive").toInt(&ok);
        if (!ok || s->keepAliveSec < 5 || s->keepAliveSec > 3600)
            return QString("bad value \"%1\" for --mqtt-keepalive (5 to 3600)").arg(p.value("mqtt-keepalive"));
    }
    if (p.isSet("mqtt-qos")) {
        bool ok = false;
        s->qos = p.value("mqtt-qos").toInt(&ok);
        if (!ok || s->qos < 0 || s->qos > 1)
            return QString("bad value \"%1\" for --mqtt-qos (0 or 1)").arg(p.value("mqtt-qos"));
    }
    s->caFile = p.value("mqtt-ca");
    s->certFile = p.value("mqtt-cert");
    s->keyFile = p.value("mqtt-key");
    if (!s->tls && (p.isSet("mqtt-ca") || p.isSet("mqtt-cert") || p.isSet("mqtt-key")))
        return "--mqtt-ca, --mqtt-cert and --mqtt-key need an mqtts:// URL";
    // There is no fallback to the system's certificate store: the CA has to be named.
    if (s->tls && s->caFile.isEmpty())
        return "mqtts needs --mqtt-ca, the CA certificate that signed the broker's certificate";
    // True when just one of the two is empty; both or neither is fine.
    if (s->certFile.isEmpty() != s->keyFile.isEmpty())
        return "--mqtt-cert and --mqtt-key go together";
    for (const QString &f : {s->caFile, s->certFile, s->keyFile}) {
        if (!f.isEmpty() && !QFile::exists(f))
            return QString("--mqtt: no file \"%1\"").arg(f);
    }
    // The key is the login, as the password is: whoever reads it is the gateway to the broker.
    struct stat key = {};
    // Only the bits for others count: mode 0640 passes, 0644 is refused. The group may read the
    // key, so a service account can be given access that way.
    if (!s->keyFile.isEmpty() && stat(QFile::encodeName(s->keyFile).constData(), &key) == 0
        && (key.st_mode & (S_IROTH | S_IWOTH)))
        return QString("--mqtt-key: \"%1\" can be read or written by others (chmod o-rw)").arg(s->keyFile);
    s->user = p.value("mqtt-user");
    s->passwordFile = p.value("mqtt-password-file");
    // An empty name would look like no user at all to the checks below and to loadMqttPassword.
    if (p.isSet("mqtt-user") && s->user.isEmpty())
        return "--mqtt-user: the name is empty";
    if (p.isSet("mqtt-password-file") && s->user.isEmpty())
        return "--mqtt-password-file needs --mqtt-user";
    // A client certificate is enough as a login without a user name. It can only be set with mqtts
    // here, since the check above refused it for plain TCP; the host check therefore concerns
    // logins by name.
    s->writes = p.isSet("mqtt-writes");
    // Anyone who may publish to the broker could change the device: only
    // over a login the broker checks (and whose ACL limits the set topics).
    if (s->writes && s->user.isEmpty() && s->certFile.isEmpty())
        return "--mqtt-writes needs an authenticated broker connection (--mqtt-user or --mqtt-cert)";
    // And the broker must be the one it claims to be: over plain TCP anyone
    // on the way could pose as it and change the device (and read the password).
    if (s->writes && !s->tls && !loopbackHost(s->host))
        return QString("--mqtt-writes needs mqtts:// to a broker on another machine (%1 over plain TCP is not "
                       "checked to be the broker, and the login would travel in clear)")
            .arg(s->host);
    return QString();
}

// Expects settings that readMqttOptions accepted. Without a user there is nothing to load: it
// succeeds and leaves the password as it is.
bool loadMqttPassword(MqttSettings *s, QString *error)
{
    if (s->user.isEmpty())
        return true;
    // The file wins when both sources are given; the variable is looked at only without one.
    if (s->passwordFile.isEmpty()) {
        const char *env = std::getenv(MqttPasswordVariable);
        // Only a missing variable is an error; one set to nothing gives an empty password.
        if (!env) {
            *error = QString("--mqtt-user %1: no password; give --mqtt-password-file or set %2")
                         .arg(s->user, MqttPasswordVariable);
            return false;
        }
        // The copy must come before unsetenv, as env points into the environment itself.
        s->password = QString::fromUtf8(env);
        unsetenv(MqttPasswordVariable);
        return true;
    }
    struct stat info = {};
    const QByteArray path = QFile::encodeName(s->passwordFile);
    if (stat(path.constData(), &info) != 0) {
        *error = QString("--mqtt-password-file: cannot read \"%1\"").arg(s->passwordFile);
        return false;
    }
    // stat follows symbolic links, so the mode that counts is that of the file the path leads to.
    if (info.st_mode & (S_IROTH | S_IWOTH)) {
        *error =
            QString("--mqtt-password-file: \"%1\" can be read or written by others (chmod o-rw)").arg(s->passwordFile);
        return false;
    }
    QFile f(s->passwordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QString("--mqtt-password-file: cannot read \"%1\"").arg(s->passwordFile);
        return false;
    }
    // Reads at most 4096 bytes of the first line. Only line ends are cut, also the CR LF of a
    // Windows editor; spaces stay, since they may belong to the password.
    QByteArray first = f.readLine(4096);
    while (first.endsWith('\n') || first.endsWith('\r'))
        first.chop(1);
    s->password = QString::fromUtf8(first);
    return true;
}

// /dev/ttyUSB0 gives ttyUSB0, and /dev/serial/by-id/x gives serial-by-id-x. Leading slashes go
// before the replacing, or they would turn into dashes. A port with nothing left after that, such
// as /dev/, is called "line".
QString lineNameFor(const QString &port)
{
    if (port.isEmpty())
        return "sim";
    QString name = port;
    if (name.startsWith("/dev/"))
        name = name.mid(5);
    while (name.startsWith('/'))
        name = name.mid(1);
    name.replace('/', '-').replace('+', '-').replace('#', '-');
    return name.isEmpty() ? QString("line") : name;
}

// A given prefix is used whole, and the line's name then plays no part. Otherwise port /dev/ttyS0
// without --line gives corvalin/ttyS0.
QString topicPrefix(const MqttSettings &s, const QString &port)
{
    if (!s.prefix.isEmpty())
        return s.prefix;
    return "corvalin/" + (s.line.isEmpty() ? lineNameFor(port) : s.line);
}

QString topicLevelProblem(const QString &name)
{
    if (name.isEmpty())
        return "empty";
    if (name.contains('/') || name.contains('+') || name.contains('#') || name.contains(QChar(0)))
        return "no /, + or # in a topic level";
    // Its topic would be the one that carries the gateway's online and offline messages. Topics
    // are case-sensitive, so "Status" is allowed.
    if (name == "status")
        return "\"status\" is the gateway's own topic";
    const QString character = unpublishableCharacter(name);
    if (!character.isEmpty())
        return QString("a %1 cannot be in a topic").arg(character);
    return QString();
}

QString varTopicProblem(const QString &prefix, const QString &name)
{
    const QString problem = topicLevelProblem(name);
    if (!problem.isEmpty())
        return problem;
    // The longest topic under it, a write's result, must fit MQTT's 65,535 bytes.
    const int bytes = (prefix + "/" + name + "/set/result").toUtf8().size();
    // The limit is on UTF-8 bytes, not characters: "ü" counts two. The separator and "/set/result"
    // take 12 bytes, which leaves 65,523 for prefix and name together.
    if (bytes > MaxTopicBytes)
        return QString("its topics would be %1 bytes long, more than MQTT's %2").arg(bytes).arg(MaxTopicBytes);
    return QString();
}
