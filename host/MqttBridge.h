// The gateway's connection to an MQTT broker, on a thread of its own: it
// connects (again, with backoff, when the broker goes), publishes what the
// poll thread left in the value table and the result queue, and takes write
// requests into the intake. The poll thread never waits on the network.
#ifndef CORVALIN_HOST_MQTTBRIDGE_H
#define CORVALIN_HOST_MQTTBRIDGE_H

#include "MqttMessages.h"
#include "MqttSettings.h"
#include "MqttVarTable.h"
#include "VarFile.h"
#include "WriteIntake.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// What the poll tool tells the user about the broker connection.
struct BridgeEvent
{
    enum Kind {
        Connected,
        Disconnected,
        Refused,
        Trouble
    };
    Kind kind = Trouble;
    QString text;
};

class MqttBridge
{
public:
    // defaultFormat: how writes to variables without their own format are read.
    MqttBridge(const MqttSettings &settings, const QString &prefix, const PollVarList &vars, ValueFormat defaultFormat);
    ~MqttBridge();

    // Sets up the client and starts the thread; the first connection is made
    // there. False with why only for settings the library refuses.
    bool start(QString *error);
    // Publishes what is left and the offline status, then disconnects, within waitMs.
    void stop(const QString &reason, int waitMs = 3000);

    const QString &prefix() const { return prefix_; }

    // Poll thread: report reads into the table, then call valuesChanged() when it says so.
    MqttVarTable &values() { return table_; }
    void valuesChanged() { wake(); }
    WriteIntake &writes() { return intake_; }
    // Any thread: the outcome of a write, published with its correlation data.
    void publishResult(const WriteOutcome &outcome, const QByteArray &correlation);
    // The link's figures for the status topic.
    void setLink(const QJsonObject &figures);

    QList<BridgeEvent> takeEvents();
    bool eventsWaiting() const { return eventsWaiting_.load(std::memory_order_relaxed); }
    // How the first attempt to connect went, waiting up to timeoutMs for it.
    enum FirstAnswer {
        NoAnswer,
        Accepted,
        RefusedLogin,
        Unreachable
    };
    // Without one, says so among the connection news.
    FirstAnswer waitFirstAnswer(int timeoutMs);
    // The broker refused the login or the client: the run cannot go on.
    bool refused(QString *why) const;
    quint64 publishedCount() const { return published_.load(std::memory_order_relaxed); }

private:
    struct Result
    {
        WriteOutcome outcome;
        QByteArray correlation;
    };

    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                            const mosquitto_property *);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    void run();
    bool connectOnce();
    void connectionLost(int rc, int err = 0);
    // Why the connection ended, in words: a library error, an MQTT reason code, or errno.
    QString lossText(int rc, int err) const;
    void publishPending();
    bool publishValues(int max);
    void publishResults();
    void publishStatus(const QByteArray &payload);
    // rc: the library's error when it does not take the message.
    bool publishRaw(const QByteArray &topic, const QByteArray &payload, int qos, bool retain,
                    const QByteArray &correlation = QByteArray(), int *mid = nullptr, int *rc = nullptr);
    void handleMessage(const mosquitto_message *message, const mosquitto_property *props);
    void published(int mid, int reasonCode);
    void refuse(const QString &why);
    void wake();
    void waitForWork(int timeoutMs);
    void note(BridgeEvent::Kind kind, const QString &text);
    bool flushed() const;

    MqttSettings settings_;
    QString prefix_;
    QByteArray statusTopic_;
    std::vector<QByteArray> valueTopics_;
    PollVarList vars_;
    MqttVarTable table_;
    WriteIntake intake_;

    mosquitto *mosq_ = nullptr;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<quint64> published_{0};
    std::atomic<bool> refusedFlag_{false};
    std::atomic<bool> eventsWaiting_{false};
    std::atomic<bool> finished_{false};
    bool abandoned_ = false; // the thread hung in a connect at the stop and was left to the exit
    std::atomic<int> firstAnswer_{NoAnswer};
    std::atomic<bool> connackSeen_{false};
    QString stopReason_;
    qint64 stopDeadlineMs_ = 0;

    // Bridge thread only.
    bool socketOpen_ = false;
    bool active_ = false; // CONNACK accepted
    bool everConnected_ = false;
    int outstanding_ = 0; // published, not yet acknowledged or sent
    int backoffMs_ = 500;
    qint64 connectedAtMs_ = 0; // the last CONNACK that took us
    bool statusDue_ = false;   // online, once what the library sends again has gone
    qint64 retryAtMs_ = 0;
    qint64 nextBeatMs_ = 0;
    QString lastTrouble_;
    // Publications awaiting the broker's answer, by message id: a refusal
    // (an ACL that does not cover a topic) must not go unseen.
    std::set<int> statusMids_;
    std::map<int, int> valueMids_; // to the variable's index
    std::set<int> refusedVars_;    // told once a connection
    bool resultRefusalTold_ = false;
    int subscribeMid_ = -1;
    bool writesRefused_ = false; // the broker turned down the subscription to the set topics

    mutable std::mutex mutex_; // the members below
    std::deque<Result> results_;
    std::map<int, Result> unacked_; // by message id, until the broker acknowledges
    QJsonObject link_;
    QList<BridgeEvent> events_;
    bool refused_ = false;
    QString refusedWhy_;
};

#endif
