// The serial line over a real pseudo-terminal: stale bytes are discarded and
// said to be, a reply check slides past a reply that is not ours, a line that
// is quiet or noisy is waited out within bounds, the other end closing is
// noticed, and settings the port cannot take or a port in use are refused.
#include "SerialLink.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The device end of a pseudo-terminal; the link opens the other end.
class Pty
{
public:
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { closeMaster(); }
    void send(const QByteArray &bytes) { ASSERT_EQ(write(master, bytes.constData(), bytes.size()), bytes.size()); }
    // What the link sent, read until there are size bytes or the line ends.
    QByteArray receive(int size)
    {
        QByteArray heard;
        char got[64];
        while (heard.size() < size) {
            const ssize_t n = read(master, got, sizeof got);
            if (n <= 0)
                break;
            heard.append(got, int(n));
        }
        return heard;
    }
    void closeMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    int master = -1;
    QString path;
};

bool openLink(SerialLink *link, const QString &path, QString *error, char parity = 'N')
{
    SerialSettings s;
    s.name = path;
    s.parity = parity;
    return link->open(s, error);
}

TEST(SerialLink, DiscardsWhatIsWaitingAndSlidesPastAReplyThatIsNotOurs)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();

    // Bytes that came before the frame; then, once the frame is out, the
    // tail of a reply to another request and the right reply.
    pty.send(hex("01 02 03"));
    usleep(20000);
    const QByteArray mine = hex("0B 02 50 B0 04 02 51 12 34 02 00 07 A8");
    const QByteArray other = hex("0B 02 50 B0 04 02 51 12 35 02 00 07 A9");
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");
    ReplyCheck mustEcho = [&](const QByteArray &r) { return r.mid(1, 8) == request.mid(1, 8).left(r.size() - 1); };
    QByteArray heard;
    std::thread device([&] {
        heard = pty.receive(request.size());
        if (heard.size() == request.size())
            pty.send(other.mid(4) + mine);
    });
    const ExchangeResult r = link.exchange(request, 13, 1000, 20, mustEcho);
    device.join();
    EXPECT_EQ(heard, request);
    EXPECT_FALSE(r.writeFailed);
    EXPECT_EQ(r.reply, mine);
    EXPECT_EQ(r.waiting, hex("01 02 03"));
    EXPECT_EQ(r.mismatched, other.mid(4));
    EXPECT_FALSE(link.lost());
}

// The line keeps one reply's block for the next exchange: a reply the caller
// still holds must not change under it.
TEST(SerialLink, EachReplyStaysAsItCameAndIsTimedFromTheWrite)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();

    struct Step
    {
        const char *reply; // what the device answers, all at once
        int delayMs;       // after it has read the request
        int timeoutMs;
    };
    const Step steps[] = {
        {"0B 02 50 B0 04 02 51 12 34 02 00 07 A8", 30, 1000},
        {"0B 02 50 B0 04 02 51 12 34 02 00 08 A9", 0, 1000},
        {"", 0, 120},         // silence: nothing, after the whole timeout
        {"0B 02 50", 0, 120}, // short: taken as it is at the timeout
        {"0B 02 50 B0 04 02 51 12 34 02 00 09 AA", 10, 1000},
    };
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");
    std::thread device([&] {
        for (const Step &step : steps) {
            if (pty.receive(request.size()).size() < request.size())
                return;
            usleep(step.delayMs * 1000);
            if (*step.reply)
                pty.send(hex(step.reply));
        }
    });
    QList<ExchangeResult> results;
    for (const Step &step : steps)
        results.append(link.exchange(request, 13, step.timeoutMs, 20, ReplyCheck()));
    device.join();
    for (int i = 0; i < results.size(); ++i) {
        const ExchangeResult &r = results.at(i);
        const Step &step = steps[i];
        EXPECT_EQ(r.reply, hex(step.reply)) << "exchange " << i;
        EXPECT_TRUE(r.waiting.isEmpty()) << "exchange " << i;
        ASSERT_GT(r.sentNs, 0) << "exchange " << i;
        const qint64 tookMs = (r.doneNs - r.sentNs) / 1000000;
        EXPECT_GE(tookMs, r.reply.size() == 13 ? step.delayMs : step.timeoutMs) << "exchange " << i;
        EXPECT_LT(tookMs, step.timeoutMs + 500) << "exchange " << i;
    }
}

// Bytes that come behind a whole reply belong to no frame: the next exchange
// discards them before its frame goes out, or the wait for silence after a
// failed one does. A byte that comes while the line is idle is found before
// the next frame, not taken for the start of its reply.
TEST(SerialLink, WhatComesBehindAReplyIsDiscardedBeforeTheNextFrame)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");
    const QByteArray mine = hex("0B 02 50 B0 04 02 51 12 34 02 00 07 A8");
    const char *const answers[] = {"EE FF", "", "", "AB", ""}; // what comes behind each reply
    std::thread device([&] {
        for (int i = 0; i < 5; ++i) {
            if (pty.receive(request.size()).size() < request.size())
                return;
            pty.send(mine + hex(answers[i]));
            if (i == 1) {
                usleep(20 * 1000);
                pty.send(hex("77")); // on an idle line
            }
        }
    });
    const ExchangeResult first = link.exchange(request, 13, 1000, 20, ReplyCheck());
    const ExchangeResult second = link.exchange(request, 13, 1000, 20, ReplyCheck());
    usleep(50 * 1000);
    const ExchangeResult third = link.exchange(request, 13, 1000, 20, ReplyCheck());
    const ExchangeResult fourth = link.exchange(request, 13, 1000, 20, ReplyCheck());
    const QByteArray afterFourth = link.awaitSilence(30, 500);
    const ExchangeResult fifth = link.exchange(request, 13, 1000, 20, ReplyCheck());
    device.join();
    for (const ExchangeResult *r : {&first, &second, &third, &fourth, &fifth})
        EXPECT_EQ(r->reply, mine);
    EXPECT_TRUE(first.waiting.isEmpty());
    EXPECT_EQ(second.waiting, hex("EE FF"));
    EXPECT_EQ(third.waiting, hex("77"));
    EXPECT_TRUE(fourth.waiting.isEmpty());
    EXPECT_EQ(afterFourth, hex("AB"));
    EXPECT_TRUE(fifth.waiting.isEmpty());
}

TEST(SerialLink, WaitsForSilenceWithinItsBound)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();

    pty.send(hex("AA BB"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(link.awaitSilence(100, 1000), hex("AA BB"));
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_LT(clock.elapsed(), 900);

    // A line that never falls silent is given up at the bound.
    clock.restart();
    int sent = 0;
    while (clock.elapsed() < 600) {
        pty.send(hex("55"));
        ++sent;
        const QByteArray d = link.awaitSilence(100, 30);
        EXPECT_LE(d.size(), sent);
    }
    EXPECT_FALSE(link.lost());
}

// A stop asked for (by a signal handler) ends a long wait within a moment,
// and a reply of any length still ends at its idle gap, waited in slices.
TEST(SerialLink, AStopEndsALongWaitAndTheIdleGapStillEndsAReply)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();
    volatile std::sig_atomic_t stop = 0;
    link.watchStop(&stop);
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");

    std::thread device([&] {
        if (pty.receive(request.size()).size() == request.size())
            pty.send(hex("0B 02 50"));
    });
    QElapsedTimer clock;
    clock.start();
    ExchangeResult r = link.exchange(request, -1, 5000, 300, ReplyCheck());
    device.join();
    EXPECT_EQ(r.reply, hex("0B 02 50"));
    EXPECT_FALSE(r.stopped);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 2000);

    // Another signal (a terminal resize) in the gap does not end the reply.
    struct sigaction quiet = {}, before = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGUSR1, &quiet, &before);
    const pthread_t reader = pthread_self();
    std::thread resized([&] {
        if (pty.receive(request.size()).size() != request.size())
            return;
        pty.send(hex("0B"));
        usleep(100 * 1000);
        pthread_kill(reader, SIGUSR1);
        usleep(100 * 1000);
        pty.send(hex("02 50"));
    });
    r = link.exchange(request, -1, 5000, 300, ReplyCheck());
    resized.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(r.reply, hex("0B 02 50"));

    std::thread stopper([&] {
        usleep(200 * 1000);
        stop = 1;
    });
    clock.restart();
    r = link.exchange(request, 13, 10000, 20, ReplyCheck());
    stopper.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.reply.isEmpty());
    EXPECT_LT(clock.elapsed(), 1500);
    clock.restart();
    EXPECT_TRUE(link.awaitSilence(10000, 10000).isEmpty());
    EXPECT_TRUE(link.exchange(request, 13, 10000, 20, ReplyCheck()).stopped);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_FALSE(link.lost());
}

TEST(SerialLink, NoticesTheOtherEndClosing)
{
    Pty pty;
    SerialLink link;
    QString error;
    ASSERT_TRUE(openLink(&link, pty.path, &error)) << error.toStdString();
    pty.closeMaster();
    QElapsedTimer clock;
    clock.start();
    const ExchangeResult r = link.exchange(hex("08 02 50 B0 04 02 51 12 34 A7"), 13, 1000, 20, ReplyCheck());
    EXPECT_TRUE(link.lost());
    EXPECT_FALSE(link.lostReason().isEmpty());
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_TRUE(r.reply.isEmpty());
    // Once lost, nothing waits any more.
    clock.restart();
    EXPECT_TRUE(link.awaitSilence(1000, 1000).isEmpty());
    EXPECT_TRUE(link.exchange(hex("00"), 13, 1000, 20, ReplyCheck()).writeFailed);
    EXPECT_LT(clock.elapsed(), 100);
}

TEST(SerialLink, RefusesWhatThePortCannotDo)
{
    Pty pty;
    QString error;
    {
        SerialLink link;
        EXPECT_FALSE(openLink(&link, pty.path, &error, 'E'));
        EXPECT_TRUE(error.contains("pseudo-terminal has no parity")) << error.toStdString();
        EXPECT_TRUE(error.contains("--parity none")) << error.toStdString();
    }
    SerialLink first;
    ASSERT_TRUE(openLink(&first, pty.path, &error)) << error.toStdString();
    SerialLink second;
    EXPECT_FALSE(openLink(&second, pty.path, &error));
    EXPECT_TRUE(error.contains("port in use")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString("process %1").arg(getpid()))) << error.toStdString();
    first.close();
    EXPECT_TRUE(openLink(&second, pty.path, &error)) << error.toStdString();

    SerialLink none;
    EXPECT_FALSE(openLink(&none, "/dev/no-such-port-here", &error));
    EXPECT_TRUE(error.contains("/dev/no-such-port-here")) << error.toStdString();
}

} // namespace
