// corvalin-sim's serving loop: reads request bytes from the line, frames them,
// lets the device model answer, puts faults on the replies and paces them. It answers
// one request at a time and holds at most one reply behind the one going out,
// so a client that sends and never reads cannot make it grow.
#ifndef CORVALIN_SIM_SIMSERVER_H
#define CORVALIN_SIM_SIMSERVER_H

#include "ClockWords.h"
#include "DeviceModel.h"
#include "FaultInjector.h"
#include "FrameAssembler.h"
#include "LifeSignals.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <vector>

namespace Device {

struct ServerOptions
{
    int paceBaud = 0; // 0: as fast as possible
    int gapMs = 50;   // idle time after which an unfinished frame is dropped
    bool verbose = false;
    FaultRates faults;
    quint32 seed = 1;
    LifeSite counter;
    LifeSite wave;
    ClockSite clock;
};

class SimServer
{
public:
    SimServer(DeviceModel &model, int lineFd, const ServerOptions &options);

    // Serves until *stop is set by a signal handler. The signals that set it
    // are to be blocked; waitMask is the signal mask while waiting for the
    // line, the one that lets them in. Returns false on a line error.
    bool run(const volatile sig_atomic_t *stop, const sigset_t *waitMask);

    // requests, replies, ignored, garbage, faults by kind, writes: one line.
    QString summaryLine() const;

    // The faults put on replies; their rates may change while it serves.
    FaultInjector &faults() { return m_faults; }

    // Replies that went out whole or cut short (not those dropped, superseded
    // or abandoned), as the summary counts them; read from any thread.
    quint64 repliesSent() const { return m_repliesSent.load(std::memory_order_relaxed); }

private:
    struct Outgoing
    {
        QByteArray bytes;
        qint64 dueNs;
        qint64 startNs; // set when it reaches the line
        int sent;
    };

    void handleFrame(const QByteArray &frame, qint64 nowNs);
    bool pumpOutput(qint64 nowNs, qint64 *wakeNs, qint64 *lastByteNs, bool *wantWrite);
    qint64 lineTimeNs(int bytes) const;
    // Only called when verbose: building the text costs more than a request.
    void log(const QString &text) const;

    DeviceModel &m_model;
    int m_fd;
    ServerOptions m_options;
    FrameAssembler m_assembler;
    FaultInjector m_faults;
    LifeSignals m_life;
    ClockWords m_clock;
    std::vector<Outgoing> m_out; // the reply going out and at most one behind it
    QByteArray m_frame;          // the request being answered
    QByteArray m_reply;          // its reply, before faults
    qint64 m_lineFreeNs;
    std::atomic<quint64> m_repliesSent;
    quint64 m_garbageBytes;
    quint64 m_superseded; // replies given up for a newer request before they left
    quint64 m_abandoned;  // replies the line would not take in time
};

} // namespace Device

#endif
