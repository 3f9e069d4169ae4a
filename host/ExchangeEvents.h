// The poll run as the user reads it: every hook of the loop turned into a
// JSON event and a line of text (or trace text), and the observer that hands
// them to the display.
#ifndef CORVALIN_HOST_EXCHANGEEVENTS_H
#define CORVALIN_HOST_EXCHANGEEVENTS_H

#include "PollObserver.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

class Display;

// Values as shown: those no read has fetched are null / "-".
QJsonValue shownValuesJson(const ValueView &view, const QList<double> &values, const QList<bool> &read);
QString shownValuesText(const ValueView &view, const QList<double> &values, const QList<bool> &read);
// The registers' own numbers of the values shown, as the variable reads their
// bits (unsigned for unsigned, hex and bin), so that a value is raw x scale +
// offset; those no read has fetched are null.
QJsonValue shownRawJson(const ValueView &view, const QList<double> &values, const QList<bool> &read);

QJsonObject startJson(const RunStart &start);
QString startText(const RunStart &start);

// withTrace adds the frames' bytes and when the frame went out.
QJsonObject exchangeJson(const ExchangeReport &report, bool withTrace);
// The TX and RX trace lines of an exchange.
QStringList exchangeTrace(const ExchangeReport &report);

QJsonObject staleJson(const StaleBytes &stale);
QString staleTrace(const StaleBytes &stale);

QJsonObject valueJson(const ValueUpdate &update);

QJsonObject queuedJson(const RequestEvent &event);
QString queuedText(const RequestEvent &event);
QJsonObject resultJson(const RequestEvent &event);
QString resultText(const RequestEvent &event);

QJsonObject lineJson(qint64 tMs, bool lost, const QString &reason);
QString lineText(qint64 tMs, bool lost, const QString &reason);

QJsonObject noticeJson(const DriverNotice &notice);
QString noticeTrace(const DriverNotice &notice);

// Writes the run's events to the display: JSON lines, plain lines or the
// table with its recent events, and trace lines when asked for.
class EventLog : public PollObserver
{
public:
    EventLog(Display *display, bool trace) : display_(display), trace_(trace) {}
    // Lines carry the wall-clock time instead of seconds since the start.
    void setIsoStamps(bool iso) { isoStamps_ = iso; }

    void runStarted(const RunStart &start) override;
    void staleDiscarded(const StaleBytes &stale) override;
    void replyReceived(const ExchangeReport &report) override;
    void valueUpdated(const ValueUpdate &update) override;
    bool wantsValueUpdates() const override;
    bool readsNames() const override; // JSON output and the trace show them
    bool takesWrites() const override { return false; }
    void requestQueued(const RequestEvent &event) override;
    void requestFinished(const RequestEvent &event) override;
    void driverNotified(const DriverNotice &notice) override;
    void lineLost(qint64 tMs, const QString &reason) override;
    void lineBack(qint64 tMs) override;
    void reopenFailed(qint64 tMs, const QString &reason, qint64 retryInMs) override;
    void tick(const PollSnapshot &snapshot) override;
    bool readsSummary() const override;
    void runEnded(const QJsonObject &summary, const SummaryText &text) override;
    bool wantsStop(QString *reason) override;
    // Output that cannot be written fails the run, as a --csv log does; a
    // reader that left (a pipe into head) does not.
    int stopExitCode() const override;

private:
    Display *display_;
    bool trace_;
    bool isoStamps_ = false;
};

#endif
