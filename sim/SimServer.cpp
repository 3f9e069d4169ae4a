#include "SimServer.h"

#include "LinePace.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace Device {

namespace {

const qint64 LifeStepNs = 100000000;
// A reply that the line has not taken this long after it began is given up.
const qint64 StuckReplyNs = 1000000000;
// A timer wakes this late or so: the last byte of a reply is waited for the
// rest of the way without sleeping, so that the reply ends when the line
// would have carried it, not a wake-up later.
const qint64 SpinNs = 30000;
// No deadline: wait for the line or a stop signal alone.
const qint64 NeverNs = std::numeric_limits<qint64>::max();

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whether a stop signal that the wait lets in is pending: a line that is
// ready in every wait (a host that floods it) would keep it so for ever.
bool stopPending(const sigset_t *waitMask)
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, s) == 1 && sigismember(waitMask, s) == 0)
            return true;
    }
    return false;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

SimServer::SimServer(DeviceModel &model, int lineFd, const ServerOptions &options)
    : m_model(model)
    , m_fd(lineFd)
    , m_options(options)
    , m_faults(options.faults, options.seed)
    , m_life(model, options.counter, options.wave)
    , m_clock(model, options.clock)
    , m_lineFreeNs(0)
    , m_repliesSent(0)
    , m_garbageBytes(0)
    , m_superseded(0)
    , m_abandoned(0)
{
    // The request and reply buffers are kept and reused: serving a request
    // allocates nothing.
    m_out.reserve(3);
    m_frame.reserve(4096 + 1);
    m_reply.reserve(64);
}

void SimServer::log(const QString &text) const
{
    if (m_options.verbose) {
        std::fprintf(stderr, "corvalin-sim: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

qint64 SimServer::lineTimeNs(int bytes) const
{
    return m_options.paceBaud > 0 ? Device::lineTimeNs(bytes, m_options.paceBaud) : 0;
}

void SimServer::handleFrame(const QByteArray &frame, qint64 nowNs)
{
    const bool verbose = m_options.verbose;
    if (verbose)
        log(QLatin1String("rx ") + hex(frame));
    // One request at a time: a reply already on its way is finished; one not
    // yet begun is given up for the newer request. So at most one reply waits.
    if (!m_out.empty() && m_out.back().sent == 0) {
        ++m_superseded;
        if (verbose)
            log(QLatin1String("   a newer request: earlier reply not sent (") + hex(m_out.back().bytes)
                + QLatin1Char(')'));
        m_out.pop_back();
    }
    QByteArray &reply = m_reply;
    m_model.respond(frame, &reply);
    if (reply.isEmpty()) {
        if (verbose)
            log(QLatin1String("   no reply"));
        return;
    }
    const ReplyPlan plan = m_faults.plan(reply);
    if (plan.dropped) {
        if (verbose)
            log(QLatin1String("   fault: reply dropped (") + hex(reply) + QLatin1Char(')'));
        return;
    }
    if (verbose && plan.bytes != reply)
        log(QString(QLatin1String("   fault: %1 (reply was %2)"))
                .arg(plan.bytes.size() < reply.size() ? QLatin1String("truncated") : QLatin1String("corrupted"))
                .arg(hex(reply)));
    if (verbose && plan.delayMs > 0)
        log(QString(QLatin1String("   fault: delayed %1 ms")).arg(plan.delayMs));
    if (plan.bytes.isEmpty())
        return;
    // The request has just finished arriving; a paced line answers after the
    // time the request took on the wire.
    Outgoing out;
    out.bytes = plan.bytes;
    out.dueNs = nowNs + lineTimeNs(frame.size()) + qint64(plan.delayMs) * 1000000;
    out.startNs = -1;
    out.sent = 0;
    m_out.push_back(out);
}

// Writes what is due. Sets *wakeNs to when more becomes due, *lastByteNs to
// when the last byte of the reply going out is due, and *wantWrite when the
// line would not take bytes now.
bool SimServer::pumpOutput(qint64 nowNs, qint64 *wakeNs, qint64 *lastByteNs, bool *wantWrite)
{
    while (!m_out.empty()) {
        Outgoing &o = m_out.front();
        if (o.startNs < 0)
            o.startNs = std::max(o.dueNs, m_lineFreeNs);
        if (nowNs < o.startNs) {
            *wakeNs = std::min(*wakeNs, o.startNs);
            return true;
        }
        const qint64 wholeNs = lineTimeNs(o.bytes.size());
        if (nowNs - o.startNs > StuckReplyNs + wholeNs) {
            ++m_abandoned;
            if (m_options.verbose)
                log(QLatin1String("   the line took no reply for a second: reply given up (") + hex(o.bytes)
                    + QLatin1Char(')'));
            m_out.erase(m_out.begin());
            continue;
        }
        int allowed = o.bytes.size();
        if (m_options.paceBaud > 0) {
            // A byte is there once the line has carried all of it: the reply
            // takes the time of all its bytes, the last one included.
            allowed = int(std::min<qint64>(o.bytes.size(), bytesCarried(nowNs - o.startNs, m_options.paceBaud)));
        }
        while (o.sent < allowed) {
            const ssize_t n = ::write(m_fd, o.bytes.constData() + o.sent, size_t(allowed - o.sent));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    *wantWrite = true;
                    *wakeNs = std::min(*wakeNs, o.startNs + StuckReplyNs + wholeNs + 1);
                    return true;
                }
                std::perror("corvalin-sim: write");
                return false;
            }
            o.sent += int(n);
        }
        if (o.sent < o.bytes.size()) {
            *wakeNs = std::min(*wakeNs, o.startNs + lineTimeNs(o.sent + 1));
            *lastByteNs = o.startNs + wholeNs;
            return true;
        }
        if (m_options.verbose)
            log(QLatin1String("tx ") + hex(o.bytes));
        m_lineFreeNs = m_options.paceBaud > 0 ? o.startNs + wholeNs : nowNs;
        m_repliesSent.fetch_add(1, std::memory_order_relaxed);
        m_out.erase(m_out.begin());
    }
    return true;
}

bool SimServer::run(const volatile sig_atomic_t *stop, const sigset_t *waitMask)
{
    // Paced bytes are due every 87 us at 115200 baud: the default 50 us of
    // timer slack would make every wait that much late.
    if (m_options.paceBaud > 0)
        ::prctl(PR_SET_TIMERSLACK, 1000UL);
    const qint64 startNs = monotonicNs();
    const bool live = m_options.counter.enabled || m_options.wave.enabled || m_options.clock.enabled;
    // The gap is never shorter than a few bytes' line time.
    const qint64 gapNs = std::max<qint64>(qint64(m_options.gapMs) * 1000000, lineTimeNs(4));
    qint64 lastRxNs = startNs;
    qint64 nextLifeNs = startNs + LifeStepNs;
    char buffer[4096];

    // An unpaced line starts right after a read with the time taken for it:
    // what it answers goes out at once, so a clock read more buys nothing.
    qint64 nowNs = 0;
    bool haveNow = false;
    for (;;) {
        if (!haveNow)
            nowNs = monotonicNs();
        haveNow = false;
        if (live && nowNs >= nextLifeNs) {
            m_life.advance((nowNs - startNs) / 1000000);
            m_clock.advance(QDateTime::currentMSecsSinceEpoch());
            nextLifeNs = nowNs + LifeStepNs;
        }
        if (m_assembler.pending() > 0 && nowNs - lastRxNs >= gapNs) {
            const QByteArray dropped = m_assembler.dropPending();
            m_garbageBytes += quint64(dropped.size());
            if (m_options.verbose)
                log(QLatin1String("dropped after idle gap: ") + hex(dropped));
        }

        qint64 wakeNs = live ? nextLifeNs : NeverNs;
        if (m_assembler.pending() > 0)
            wakeNs = std::min(wakeNs, lastRxNs + gapNs);
        bool wantWrite = false;
        qint64 lastByteNs = -1;
        if (!pumpOutput(nowNs, &wakeNs, &lastByteNs, &wantWrite))
            return false;
        // Next is the last byte of a reply: sleep to just short of it, then
        // wait the rest without sleeping (a wake-up would come late).
        if (lastByteNs >= 0 && wakeNs == lastByteNs) {
            if (lastByteNs - nowNs <= SpinNs) {
                while (monotonicNs() < lastByteNs)
                    ;
                continue;
            }
            wakeNs = lastByteNs - SpinNs;
        }

        pollfd fds[1];
        fds[0].fd = m_fd;
        fds[0].events = short(POLLIN | (wantWrite ? POLLOUT : 0));
        fds[0].revents = 0;
        // Nanosecond waits: a byte at 115200 baud takes 87 us, so whole
        // milliseconds would pace replies in bursts. With nothing due, no
        // timer at all.
        timespec timeout;
        timespec *timeoutAt = nullptr;
        if (wakeNs != NeverNs) {
            const qint64 waitNs = std::min<qint64>(std::max<qint64>(0, wakeNs - nowNs), 1000000000000LL);
            timeout.tv_sec = time_t(waitNs / 1000000000);
            timeout.tv_nsec = long(waitNs % 1000000000);
            timeoutAt = &timeout;
        }
        // A stop signal ends the wait (EINTR), or stays pending when the
        // line was ready too, and is found so.
        const int ready = ::ppoll(fds, 1, timeoutAt, waitMask);
        if (*stop || (ready > 0 && stopPending(waitMask)))
            return true;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("corvalin-sim: poll");
            return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                nowNs = monotonicNs();
                lastRxNs = nowNs;
                const char *p = buffer;
                while (m_assembler.next(&p, buffer + n, &m_frame))
                    handleFrame(m_frame, nowNs);
                haveNow = m_options.paceBaud == 0;
            } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || (n == 0 && (fds[0].revents & POLLHUP))) {
                // A line without a peer (EIO, a hang-up): wait a little
                // instead of spinning. Such a line is ready at once in every
                // wait, which then never lets a stop signal in: this pause
                // does.
                const timespec pause = {0, 10000000};
                ::ppoll(nullptr, 0, &pause, waitMask);
            }
        }
    }
}

QString SimServer::summaryLine() const
{
    const DeviceStats s = m_model.stats();
    const FaultCounts f = m_faults.counts();
    return QString(QLatin1String("requests %1, replies %2, ignored %3, garbage bytes %4, "
                                 "faults drop %5 corrupt %6 truncate %7 delay %8, writes %9, seed %10, "
                                 "superseded %11, abandoned %12"))
        .arg(s.requests)
        .arg(repliesSent())
        .arg(s.ignored)
        .arg(m_garbageBytes + m_assembler.overflowed() + m_assembler.skipped())
        .arg(f.drop)
        .arg(f.corrupt)
        .arg(f.truncate)
        .arg(f.delay)
        .arg(s.writes)
        .arg(m_options.seed)
        .arg(m_superseded)
        .arg(m_abandoned);
}

} // namespace Device
