#include "SimProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

void ChildProcess::setupChildProcess()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

QString servedPath(const QString &line)
{
    static const QRegularExpression pattern("serving on (\\S+)");
    const QRegularExpressionMatch m = pattern.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const QString &program, const QStringList &args, int timeoutMs, QString *devicePath,
                       QString *error)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, args, QIODevice::ReadOnly);
    if (!process_.waitForStarted(timeoutMs)) {
        *error = QString("cannot start the simulator %1: %2").arg(program, process_.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // The wait goes in slices, so that a stop is seen within one.
    const int sliceMs = 100;
    while (clock.elapsed() < timeoutMs) {
        if (stopped()) {
            *error = QString("stopped by signal while the simulator %1 was starting").arg(program);
            stop();
            return false;
        }
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine();
            const QString path = servedPath(QString::fromLocal8Bit(line));
            if (!path.isEmpty()) {
                *devicePath = path;
                return true;
            }
            output_ += line;
        }
        if (process_.state() != QProcess::Running && !stopped()) {
            output_ += process_.readAll();
            *error = QString("the simulator %1 ended before naming its device (exit %2)%3")
                         .arg(program)
                         .arg(process_.exitCode())
                         .arg(output_.isEmpty() ? QString() : ": " + QString::fromLocal8Bit(output_).trimmed());
            return false;
        }
        if (process_.state() == QProcess::Running)
            process_.waitForReadyRead(qBound(1, timeoutMs - static_cast<int>(clock.elapsed()), sliceMs));
    }
    *error = QString("the simulator %1 named no device within %2 ms").arg(program).arg(timeoutMs);
    stop();
    return false;
}

QByteArray SimProcess::takeOutput()
{
    if (process_.state() == QProcess::Running)
        process_.waitForReadyRead(0);
    output_ += process_.readAll();
    QByteArray out;
    out.swap(output_);
    return out;
}

bool SimProcess::running() const
{
    return process_.state() == QProcess::Running;
}

bool SimProcess::exited()
{
    if (process_.state() == QProcess::Running)
        process_.waitForFinished(0);
    return process_.state() == QProcess::NotRunning;
}

QString SimProcess::exitText() const
{
    if (process_.exitStatus() == QProcess::CrashExit)
        return "the simulator was killed";
    return QString("the simulator exited with code %1").arg(process_.exitCode());
}

void SimProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}
