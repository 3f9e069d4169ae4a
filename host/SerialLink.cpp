#include "SerialLink.h"

#include "CharacterBits.h"
#include "RunClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speedOf(int baud)
{
    struct Speed
    {
        int baud;
        speed_t speed;
    };
    static const Speed speeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Speed &s : speeds) {
        if (s.baud == baud)
            return s.speed;
    }
    return B0;
}

// Where serial programs keep their LCK.. files; the first one we may write to.
QString lockDirectory()
{
    static const char *const dirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                       "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    for (const char *dir : dirs) {
        if (::access(dir, W_OK | X_OK) == 0)
            return QString::fromLatin1(dir);
    }
    return QDir::tempPath();
}

QString lockFilePath(const QString &device)
{
    QString name = device;
    if (name.startsWith("/dev/"))
        name = name.mid(5);
    name.replace('/', '_');
    return lockDirectory() + "/LCK.." + name;
}

QString processText(qint64 pid)
{
    QFile comm(QString("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return name.isEmpty() ? QString("process %1").arg(pid) : QString("process %1 (%2)").arg(pid).arg(name);
}

// Another process that has the device open, found through /proc; empty if none
// can be seen (another user's processes are not readable).
QString openedBy(const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    const qint64 self = ::getpid();
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        const QDir fds(QString("/proc/%1/fd").arg(pid));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
                return processText(pid);
        }
    }
    return QString();
}

// With a stop watched, no single wait is longer than this.
const int StopSliceMs = 100;
// Bytes asked for beyond the rest of a reply.
const int BehindReplyRead = 64;
// The port is asked for stale bytes before a frame unless the last reply's
// read found it empty at most a character, and at most this, before.
const qint64 MaxSkipAskNs = 100000;

// Sleeps until then (CLOCK_MONOTONIC); a signal ends the sleep early, which
// costs only a wait. An absolute time, so that the sleep is not longer by
// the time it took to get to it.
void sleepUntilNs(qint64 ns)
{
    // The default 50 us of timer slack is half a character at 115200 baud.
    static const bool slackSet = ::prctl(PR_SET_TIMERSLACK, 1000UL) == 0;
    Q_UNUSED(slackSet);
    timespec t;
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

bool isPseudoTerminal(const QString &device)
{
    return QFileInfo(device).canonicalFilePath().startsWith("/dev/pts/");
}

} // namespace

SerialLink::SerialLink() = default;

SerialLink::~SerialLink()
{
    close();
}

QString SerialLink::devicePath(const QString &name)
{
    return name.startsWith('/') ? name : "/dev/" + name;
}

bool SerialLink::open(const SerialSettings &s, QString *error)
{
    close();
    settings_ = s;
    const QString path = devicePath(s.name);
    const speed_t speed = speedOf(s.baud);
    if (speed == B0) {
        *error = QString("cannot set up the port %1: %2 baud is not a standard rate").arg(path).arg(s.baud);
        return false;
    }
    // The same lock files as other serial programs, so that two of them never
    // talk on one line at once.
    std::unique_ptr<QLockFile> lock(new QLockFile(lockFilePath(path)));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &app)) {
            *error = QString("cannot open the port %1: port in use, locked by %2 (lock file %3)")
                         .arg(path, processText(pid), lockFilePath(path));
            return false;
        }
        // No lock directory we may write to: go on with the kernel's locks.
        lock.reset();
    }

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EBUSY) {
            const QString owner = openedBy(path);
            *error = QString("cannot open the port %1: port in use%2")
                         .arg(path,
                              owner.isEmpty() ? QString(" (opened exclusively by another program)")
                                              : QString(", opened by %1").arg(owner));
        } else if (e == EACCES) {
            *error = QString("cannot open the port %1: permission denied (is the user in the group that owns it, "
                             "e.g. dialout?)")
                         .arg(path);
        } else {
            *error = QString("cannot open the port %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        }
        return false;
    }
    auto fail = [&](const QString &text) {
        ::close(fd);
        *error = QString("cannot set up the port %1: %2").arg(path, text);
        return false;
    };
    if (!::isatty(fd))
        return fail("not a terminal device");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString owner = openedBy(path);
        ::close(fd);
        *error = QString("cannot open the port %1: port in use%2")
                     .arg(path, owner.isEmpty() ? QString() : QString(", locked by %1").arg(owner));
        return false;
    }
    ::ioctl(fd, TIOCEXCL, nullptr); // no argument; a defined one keeps memcheck quiet

    termios t;
    if (::tcgetattr(fd, &t) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[qBound(5, s.dataBits, 8) - 5];
    // 1.5 stop bits exist only with 5 data bits; termios gives 2 for it.
    if (s.stopBits == "2" || s.stopBits == "1.5")
        t.c_cflag |= CSTOPB;
    if (s.parity != 'N') {
        t.c_cflag |= PARENB;
        if (s.parity == 'O')
            t.c_cflag |= PARODD;
        t.c_iflag |= INPCK;
    }
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN 0 a read of nothing returns 0, which must mean end of file
    // here; with 1 (and O_NONBLOCK) it fails with EAGAIN instead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    termios check;
    if (::tcgetattr(fd, &check) == 0 && s.parity != 'N' && !(check.c_cflag & PARENB)) {
        return fail(isPseudoTerminal(path)
                        ? QString("a pseudo-terminal has no parity: the kernel drops the parity flag, "
                                  "so use --parity none with it")
                        : QString("the device does not keep the parity setting"));
    }
    QString why;
    if (s.rs485.enabled && !rs485_.enable(fd, s.rs485, &why))
        return fail("RS-485: " + why);
    ::tcflush(fd, TCIOFLUSH);

    fd_ = fd;
    lock_ = std::move(lock);
    termios_ = t;
    minimum_ = 1;
    charTimeNs_ = qint64(characterBits(s.dataBits, s.parity, s.stopBits) * 1e9 / s.baud);
    keepsPace_ = false;
    slowReplies_ = 0;
    sincePaceCheck_ = 0;
    lost_ = false;
    lostReason_.clear();
    return true;
}

void SerialLink::close()
{
    behindReply_.clear();
    emptiedNs_ = -1;
    if (fd_ >= 0) {
        rs485_.restore();
        ::close(fd_);
        fd_ = -1;
    }
    lock_.reset();
}

bool SerialLink::reopen(QString *error)
{
    const SerialSettings s = settings_;
    return open(s, error);
}

void SerialLink::markLost(const QString &reason)
{
    if (lost_)
        return;
    lost_ = true;
    lostReason_ = reason;
    // A dead descriptor would report itself ready at once, for ever.
    close();
}

SerialLink::Wait SerialLink::waitReadable(int waitMs)
{
    if (fd_ < 0)
        return Gone;
    pollfd p;
    p.fd = fd_;
    p.events = POLLIN;
    p.revents = 0;
    if (stopAsked())
        return Stopped;
    // Watched for a stop, a long wait goes in slices: a signal that comes
    // just before it is seen within one.
    const int whole = qMax(0, waitMs);
    const int slice = stop_ ? qMin(whole, StopSliceMs) : whole;
    timespec timeout;
    timeout.tv_sec = slice / 1000;
    timeout.tv_nsec = long(slice % 1000) * 1000000;
    for (;;) {
        const int n = ::ppoll(&p, 1, &timeout, nullptr);
        if (n < 0 && errno == EINTR)
            return stopAsked() ? Stopped : Again; // the caller works out what is left
        if (n < 0) {
            markLost(QString("poll failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return Gone;
        }
        if (n == 0)
            return slice < whole ? Again : Timeout;
        if (p.revents & POLLIN)
            return Data; // read() tells whether it is data or the end
        if (p.revents & POLLNVAL) {
            markLost("the port was closed");
            return Gone;
        }
        markLost(p.revents & POLLERR ? "the device reported an error (unplugged?)" : "hang-up (the other end closed)");
        return Gone;
    }
}

bool SerialLink::readNow(QByteArray *into, int max, bool *drained)
{
    if (fd_ < 0)
        return false;
    char buffer[512];
    while (max > 0) {
        const size_t asked = size_t(qMin<int>(max, sizeof buffer));
        const ssize_t n = ::read(fd_, buffer, asked);
        if (n > 0) {
            into->append(buffer, int(n));
            max -= int(n);
            // A terminal hands over all it holds, up to what is asked: a
            // short read leaves nothing behind, and a further read would only
            // say so.
            if (size_t(n) < asked) {
                if (drained)
                    *drained = true;
                return true;
            }
            continue;
        }
        if (n == 0) {
            markLost("end of file (the other end closed)");
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (drained)
                *drained = true;
            return true;
        }
        markLost(errno == EIO ? QString("input/output error (the other end closed or the adapter was unplugged)")
                              : QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool SerialLink::writeAll(const QByteArray &frame, int timeoutMs, qint64 startNs, bool *waited)
{
    int sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::write(fd_, frame.constData() + sent, size_t(frame.size() - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            markLost(errno == EIO ? QString("input/output error on write (the other end closed?)")
                                  : QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // The clock is read only when the port makes us wait.
        *waited = true;
        if (stopAsked())
            return false;
        const int left = timeoutMs - int((RunClock::monotonicNs() - startNs) / 1000000);
        if (left <= 0)
            return false;
        pollfd p;
        p.fd = fd_;
        p.events = POLLOUT;
        p.revents = 0;
        if (::poll(&p, 1, left) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            markLost("hang-up while writing (the other end closed)");
            return false;
        }
    }
    return true;
}

ExchangeResult SerialLink::exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs,
                                    const ReplyCheck &check)
{
    ExchangeResult result;
    if (lost_ || fd_ < 0) {
        result.writeFailed = true;
        return result;
    }
    if (stopAsked()) {
        result.stopped = true;
        return result;
    }
    // On a line that runs at its baud rate the request and the reply take
    // their time on the wire before the reply can be complete: sleep through
    // it instead of being woken by every byte that comes in, until half a
    // character before the last one can be there, so that only that one
    // wakes the poll below. Every so often the line is timed without the
    // sleep, in case it is faster.
    const qint64 wireNs = qint64(frame.size() + qMax(0, replyLen)) * charTimeNs_;
    const bool timed = replyLen > 0 && (!keepsPace_ || ++sincePaceCheck_ % paceCheckEvery == 0);
    const bool sleeps = replyLen > 0 && !timed;
    // Whatever is waiting belongs to an earlier frame, never to this one:
    // what came behind the last reply, and what the port holds. The port
    // need not be asked when the last reply's read found it empty less than
    // a character ago: a byte that came since is one that could as well have
    // come just after the ask, and the reply check (or the reply's own
    // checks) turns it down.
    result.waiting.swap(behindReply_);
    qint64 sentNs = RunClock::monotonicNs();
    if (emptiedNs_ < 0 || sentNs - emptiedNs_ >= qMin<qint64>(charTimeNs_, MaxSkipAskNs)) {
        if (!readNow(&result.waiting, 1 << 20)) {
            result.writeFailed = true;
            return result;
        }
        sentNs = RunClock::monotonicNs();
    }
    emptiedNs_ = -1;
    // The request starts on the wire as it is written. This reading also
    // starts the reply's timeout, unless the write had to wait.
    result.sentNs = sentNs;
    bool waited = false;
    if (!writeAll(frame, timeoutMs, sentNs, &waited)) {
        result.writeFailed = true;
        result.stopped = stopAsked();
        result.doneNs = RunClock::monotonicNs();
        return result;
    }
    if (replyLen == 0) {
        result.doneNs = waited ? RunClock::monotonicNs() : sentNs;
        return result;
    }

    // nowNs is a reading taken since the last wait (-1: none yet); the
    // clock is read only when a wait has to be worked out.
    const qint64 startNs = waited ? RunClock::monotonicNs() : sentNs;
    qint64 nowNs = startNs;
    if (sleeps) {
        sleepUntilNs(qMin(sentNs + wireNs - charTimeNs_ / 2, startNs + qint64(timeoutMs) * 1000000));
        nowNs = -1;
    }
    const auto elapsedMs = [&] {
        if (nowNs < 0)
            nowNs = RunClock::monotonicNs();
        return int(RunClock::msBetween(startNs, nowNs));
    };
    // A reply of any length may stream on; stop it at ten timeouts.
    const int hardLimitMs = replyLen < 0 ? 10 * timeoutMs : timeoutMs;
    qint64 lastByteNs = startNs;
    QByteArray &reply = result.reply;
    // The reply's block is used again once every copy of the last reply is
    // gone (reserved, so that emptying it keeps it): no allocation then.
    if (replyBuffer_.isDetached()) {
        reply.swap(replyBuffer_);
        reply.truncate(0);
    }
    if (reply.capacity() < replyLen || !reply.isDetached())
        reply.reserve(qMax(replyLen, 64));
    bool drained = false; // the last read found the port empty behind what it took
    for (;;) {
        // Slide a byte at a time, so that the right reply is found even
        // behind the tail of a stale one.
        while (check && !reply.isEmpty() && !check(reply)) {
            result.mismatched.append(reply.at(0));
            reply.remove(0, 1);
        }
        if (replyLen > 0 && reply.size() >= replyLen)
            break;
        int wait = timeoutMs - elapsedMs();
        if (replyLen < 0 && !reply.isEmpty())
            wait = qMin(idleGapMs - int(RunClock::msBetween(lastByteNs, RunClock::monotonicNs())),
                        hardLimitMs - elapsedMs());
        if (wait <= 0)
            break;
        // The port reports itself readable only when the rest of a reply of
        // known length is there: one wake-up per reply, not one per byte.
        setMinimum(replyLen > 0 ? replyLen - reply.size() : 1);
        const Wait w = waitReadable(wait);
        nowNs = -1;
        if (w == Stopped) {
            result.stopped = true;
            break;
        }
        if (w == Gone)
            break;
        if (w == Again)
            continue;
        if (w == Timeout) {
            if (replyLen < 0 && !reply.isEmpty())
                break; // the idle gap passed
            // What came of a short or late reply is taken as it is.
            drained = false;
            if (replyLen > 0 && !readNow(&reply, replyLen - reply.size() + BehindReplyRead, &drained))
                break;
            continue;
        }
        const int before = reply.size();
        // More than the rest of the reply is asked for, so that a read that
        // brings less shows the port empty behind it.
        drained = false;
        if (!readNow(&reply, replyLen > 0 ? replyLen - reply.size() + BehindReplyRead : 1 << 20, &drained))
            break;
        if (replyLen < 0 && reply.size() > before)
            lastByteNs = RunClock::monotonicNs(); // the idle gap starts again
    }
    result.doneNs = nowNs >= 0 ? nowNs : RunClock::monotonicNs();
    if (replyLen > 0 && reply.size() >= replyLen) {
        // What came behind the reply is the next frame's to discard, as it
        // would have been had it stayed in the port (none, nearly always:
        // behindReply_ was emptied as the exchange began).
        if (reply.size() > replyLen) {
            behindReply_ = reply.mid(replyLen);
            reply.truncate(replyLen);
        }
        if (drained)
            emptiedNs_ = result.doneNs;
    }
    replyBuffer_ = reply;
    if (reply.isEmpty())
        reply = QByteArray(); // nothing came: no reply, as before the block was kept
    // Only a run of replies that all took their wire time shows a line that
    // keeps pace; one quick reply shows one that does not.
    if (timed && reply.size() == replyLen) {
        slowReplies_ = (result.doneNs - startNs) * 10 >= wireNs * 9 ? slowReplies_ + 1 : 0;
        keepsPace_ = slowReplies_ >= slowRepliesForPace;
    }
    return result;
}

void SerialLink::setMinimum(int bytes)
{
    // VMIN is one byte; a longer rest is waited for in pieces.
    const int minimum = qBound(1, bytes, 255);
    if (minimum == minimum_ || fd_ < 0)
        return;
    termios_.c_cc[VMIN] = cc_t(minimum);
    termios_.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &termios_) == 0)
        minimum_ = minimum;
}

QByteArray SerialLink::awaitSilence(int silenceMs, int limitMs)
{
    setMinimum(1);
    QByteArray discarded;
    discarded.swap(behindReply_);
    emptiedNs_ = -1;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    while (!lost_ && fd_ >= 0) {
        const int left = qMin<qint64>(silenceMs - quiet.elapsed(), limitMs - clock.elapsed());
        if (left <= 0)
            break;
        const Wait w = waitReadable(left);
        if (w == Gone || w == Stopped)
            break;
        if (w == Data) {
            const int before = discarded.size();
            if (!readNow(&discarded, 1 << 20))
                break;
            if (discarded.size() > before)
                quiet.restart();
        }
    }
    return discarded;
}
