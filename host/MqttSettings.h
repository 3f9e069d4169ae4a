// Broker settings of the poll tool: the --mqtt options, the topic prefix a
// line publishes under, and the login (whose password never comes from the
// command line).
#ifndef CORVALIN_HOST_MQTTSETTINGS_H
#define CORVALIN_HOST_MQTTSETTINGS_H

#include <QString>

class QCommandLineParser;

struct MqttSettings
{
    bool enabled = false;
    bool tls = false; // mqtts://
    QString host;
    int port = 1883;
    QString line;   // empty: from the port's name
    QString prefix; // empty: corvalin/<line>
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    QString passwordFile; // empty: CORVALIN_MQTT_PASSWORD
    QString password;     // filled by loadMqttPassword
    double everySec = 60; // heartbeat: every value and the status again; 0 off
    int keepAliveSec = 10;
    int qos = 1;
    bool writes = false; // take writes from <prefix>/<name>/set
};

// The environment variable that may hold the broker password.
extern const char *const MqttPasswordVariable;

void addMqttOptions(QCommandLineParser *parser);
// Reads and cross-checks the options; an error text, or empty when they are fine.
QString readMqttOptions(const QCommandLineParser &parser, MqttSettings *settings);

// The password for --mqtt-user, from --mqtt-password-file (which others may
// not read) or the environment (removed from it, so that child processes do
// not inherit it). False with why.
bool loadMqttPassword(MqttSettings *settings, QString *error);

// The line's name for topics: the port's name without /dev/, '/' made '-';
// "sim" for the built-in simulator.
QString lineNameFor(const QString &port);

// The prefix in use: --mqtt-prefix, else corvalin/<line>.
QString topicPrefix(const MqttSettings &settings, const QString &port);

// Why a name cannot be one topic level under the prefix, or empty.
QString topicLevelProblem(const QString &name);
// Why a variable cannot be published under prefix by its name (the level's
// problem, or topics too long for MQTT), or empty.
QString varTopicProblem(const QString &prefix, const QString &name);

#endif
