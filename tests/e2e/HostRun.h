// What the end-to-end tests share: a run of corvalin-poll with --json against
// its simulator child, its events, and the state the simulator held at the end.
#ifndef CORVALIN_TESTS_E2E_HOSTRUN_H
#define CORVALIN_TESTS_E2E_HOSTRUN_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct HostRun
{
    int exitCode = -1;
    QList<QJsonObject> events;
    QJsonObject deviceState;

    // The JSON lines a host printed.
    void parse(const QByteArray &output)
    {
        for (const QByteArray &line : output.split('\n'))
            if (!line.trimmed().isEmpty())
                events << QJsonDocument::fromJson(line).object();
    }
    QJsonObject summary() const
    {
        const QList<QJsonObject> found = all("summary");
        return found.isEmpty() ? QJsonObject() : found.last();
    }

    QList<QJsonObject> all(const QString &event) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &e : events)
            if (e.value("event").toString() == event)
                found << e;
        return found;
    }
    // The last value the host showed for a variable.
    QJsonValue lastValue(const QString &var) const
    {
        QJsonValue value;
        for (const QJsonObject &e : all("value"))
            if (e.value("var").toString() == var)
                value = e.value("value");
        return value;
    }
    QJsonObject result(const QString &event, const QString &var) const
    {
        for (const QJsonObject &e : all(event))
            if (e.value("var").toString() == var)
                return e;
        return QJsonObject();
    }
    // A word the simulator held at the end.
    int word(int station, const char *area, const char *addr) const
    {
        for (const QJsonValue &s : deviceState.value("stations").toArray())
            if (s.toObject().value("station").toInt() == station)
                return s.toObject().value(area).toObject().value(addr).toInt();
        return 0;
    }
};

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString file(const char *name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    HostRun poll(const QStringList &args, const QString &simArgs)
    {
        const QString state = dir.filePath("state.json");
        QProcess host;
        host.start(CORVALIN_POLL_PATH,
                   QStringList() << args << "--json"
                                 << "--sim-args" << simArgs + " --no-life --state-out " + state);
        EXPECT_TRUE(host.waitForStarted(5000));
        EXPECT_TRUE(host.waitForFinished(30000)) << "the host did not stop";
        HostRun run;
        run.exitCode = host.exitCode();
        run.parse(host.readAllStandardOutput());
        QFile f(state);
        if (f.open(QIODevice::ReadOnly))
            run.deviceState = QJsonDocument::fromJson(f.readAll()).object();
        return run;
    }

    QTemporaryDir dir;
};

#endif
