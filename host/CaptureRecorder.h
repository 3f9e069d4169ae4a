// corvalin-poll --capture: follows the poll loop and writes every exchange to
// a field trace (CaptureWriter), with the setup and the host's calls into the
// driver's lists in the sidecar, so that corvalin-replay can run it again.
#ifndef CORVALIN_HOST_CAPTURERECORDER_H
#define CORVALIN_HOST_CAPTURERECORDER_H

#include "CaptureWriter.h"
#include "PollObserver.h"
#include "PollOptions.h"
#include "VarFile.h"

#include <QList>

class CaptureRecorder : public PollObserver
{
public:
    CaptureRecorder(const PollOptions &options, const PollVarList &vars, bool multiStation);

    // Creates the first file and its sidecar; false with why.
    bool open(const QString &path, qint64 maxBytes, const QString &driverPath, QString *error);
    QStringList files() const { return writer_.files(); }

    void runStarted(const RunStart &start) override;
    void requestQueued(const RequestEvent &e) override;
    void staleDiscarded(const StaleBytes &s) override;
    void frameSent(const SentFrame &s) override;
    void replyReceived(const ExchangeReport &r) override;
    // A refresh syncs what was written since the last sync, once that is a
    // second ago (the refreshes go on while the line is away).
    void tick(const PollSnapshot &) override;
    bool readsSummary() const override { return false; }
    void runEnded(const QJsonObject &summary, const SummaryText &text) override;
    bool wantsStop(QString *reason) override;
    // A trace that cannot be written fails the run, as a --capture file that
    // cannot be created before it does.
    int stopExitCode() const override { return writer_.error().isEmpty() ? ExitOk : ExitBadOption; }
    bool wantsValueUpdates() const override { return false; }
    bool readsNames() const override { return false; }
    bool takesWrites() const override { return false; }

private:
    struct Pending
    {
        QByteArray bytes;
        qint64 us = 0;
    };

    PollOptions options_;
    PollVarList vars_;
    bool multiStation_;
    // A hook's time in microseconds: the wall clock, but never later than
    // the run's own clock (ms) says, in case the hook comes late.
    qint64 timeUs(qint64 tMs) const;

    Capture::CaptureWriter writer_;
    qint64 startWallUs_ = 0; // the wall clock when the run's clock read 0
    QList<Pending> staleBefore_;
    QList<Pending> staleDuring_;
    bool requestSeen_ = false;
    Pending request_;
    int nextRetry_ = 0;
};

#endif
