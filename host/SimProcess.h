// The device simulator as a child process: started when no port is given, it
// names the pseudo-terminal it serves on its first line of output.
#ifndef CORVALIN_HOST_SIMPROCESS_H
#define CORVALIN_HOST_SIMPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

// The device path in a line "corvalin-sim: serving on /dev/pts/N"; empty if none.
QString servedPath(const QString &line);

// The child ends with its parent, however the parent ends.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override;
};

class SimProcess
{
public:
    ~SimProcess();

    // Starts the program and waits (up to timeoutMs) for the line naming its
    // device. Lines before it are kept as output.
    bool start(const QString &program, const QStringList &args, int timeoutMs, QString *devicePath, QString *error);
    // Set by a signal handler: start() then stops the child and gives up
    // within a moment, with stopped() true.
    void watchStop(const volatile std::sig_atomic_t *flag) { stop_ = flag; }
    bool stopped() const { return stop_ && *stop_; }

    // Output of the child since the last call (it must be read, or the child
    // would block once the pipe is full).
    QByteArray takeOutput();
    bool running() const;
    // Whether the child has ended by now (checked without waiting), and how.
    bool exited();
    QString exitText() const;
    // SIGTERM, then SIGKILL if it does not end within a second or two.
    void stop();

private:
    ChildProcess process_;
    QByteArray output_;
    const volatile std::sig_atomic_t *stop_ = nullptr;
};

#endif
