// The poll run as the broker sees it: an observer of the poll loop that turns
// reads into the value table's states, hands writes from the broker to the
// loop and their outcomes back, and tells the user how the broker connection goes.
#ifndef CORVALIN_HOST_MQTTGATEWAY_H
#define CORVALIN_HOST_MQTTGATEWAY_H

#include "MqttMessages.h"
#include "PollObserver.h"
#include "VarFile.h"
#include "WriteIntake.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QVector>

class Display;
class MqttBridge;

class MqttGateway : public PollObserver
{
public:
    MqttGateway(MqttBridge *bridge, const PollVarList &vars, ValueFormat defaultFormat, Display *display);

    void runStarted(const RunStart &start) override;
    void replyReceived(const ExchangeReport &report) override;
    bool readsNames() const override { return false; }
    void valueUpdated(const ValueUpdate &update) override;
    void requestFinished(const RequestEvent &event) override;
    void lineLost(qint64 tMs, const QString &reason) override;
    void tick(const PollSnapshot &snapshot) override;
    bool wantsStop(QString *reason) override;
    QList<RuntimeWrite> takeWrites() override;
    void writeTaken(quint64 tag, int ownerId) override;

    // Connection news not shown yet (the run's end calls it once more); tMs < 0: now.
    void showEvents(qint64 tMs);

private:
    struct Var
    {
        ValueView view;
        bool haveValue = false;
        QJsonValue value;
        QJsonValue raw;
        QByteArray bytes;
        int code = 1;                    // of its worst value
        Quality quality = Quality::Good; // over all its values
        qint64 oldestMs = -1;            // its oldest value's last good read (run time), -1 while one has none
    };
    void flushGoodReads();
    // The status's link figures, counted now (run time tMs).
    void countLink(const RunStats &s, qint64 tMs);
    // When v's value was read, as published: of its oldest value.
    qint64 readTime(const Var &v) const;

    MqttBridge *bridge_;
    Display *display_;
    QString port_;
    QElapsedTimer clock_; // the run's time, for connection news between ticks
    qint64 startMs_ = 0;
    qint64 wallStartMs_ = 0; // wall clock of the run's t = 0
    const RunStats *stats_ = nullptr;
    qint64 linkCountedMs_ = 0; // run time the link figures were last counted at
    QVector<Var> vars_;
    QList<int> goodReads_;             // read well, value unchanged: published after valueUpdated had its say
    QHash<quint64, WriteOrder> taken_; // by tag, until the session names its owner id
    QHash<int, WriteOrder> queued_;    // by owner id
};

#endif
