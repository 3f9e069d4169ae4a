// The --csv log as an observer of the run: it keeps the last value of every
// variable as shown and writes one row of them, with the wall-clock time,
// at every refresh. A value whose last read was given up has an empty cell
// until it is read well again: a row never passes an old value off as now.
#ifndef CORVALIN_HOST_CSVRECORDER_H
#define CORVALIN_HOST_CSVRECORDER_H

#include "CsvLog.h"
#include "PollObserver.h"
#include "VarFile.h"

#include <QList>
#include <QStringList>
#include <QVector>

class CsvRecorder : public PollObserver
{
public:
    explicit CsvRecorder(const PollVarList &vars);

    // "time", then a column per value: the name (name[0], name[1], ... for
    // a variable of several values) and the unit in brackets.
    QStringList header() const { return header_; }
    // Opened before the run: a file that cannot be written stops it early.
    bool open(const QString &path, QString *error) { return log_.open(path, header_, error); }

    void runStarted(const RunStart &start) override { wallStartMs_ = start.wallStartMs; }
    void replyReceived(const ExchangeReport &report) override;
    bool readsNames() const override { return false; }
    bool takesWrites() const override { return false; }
    void valueUpdated(const ValueUpdate &update) override;
    void tick(const PollSnapshot &snapshot) override;
    bool wantsStop(QString *reason) override;
    // A log that cannot be written fails the run, as a --csv file that
    // cannot be written before it does.
    int stopExitCode() const override { return failure_.isEmpty() ? ExitOk : ExitBadOption; }

private:
    QStringList header_;
    QList<int> firstColumn_; // per variable, its first value's cell
    QList<int> columns_;     // per variable, how many values it has
    QStringList cells_;      // last shown values; empty where never read
    QVector<bool> failing_;  // per cell, the last read of its value was given up
    CsvLog log_;
    qint64 wallStartMs_ = 0;
    bool fresh_ = false; // an exchange since the last row
    QString failure_;
};

#endif
