// What makes a field trace self-describing: the session's setup (the ComInfo
// words, the variables, the driver), kept in the sidecar FILE.pcap.json beside
// each capture file, and every call the host made into the driver's lists, a
// line each in FILE.pcap.calls beside the file it came during.
#ifndef CORVALIN_HOST_CAPTURESETUP_H
#define CORVALIN_HOST_CAPTURESETUP_H

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Capture {

// One definition handed to ReCreatReadVarList, and the station the host reads
// its value back from.
struct SetupVar
{
    QString name; // also the hostText
    int dataType = 1;
    QString addrText;
    int defStation = 0;  // VarDefInfo.stationNo
    int readStation = 0; // the station GetRegisterData is asked for
    int count = 1;
};

// A call into the driver's lists, made before the given exchange.
struct HostCall
{
    enum Kind {
        SetRegisterData,
        AddListOnceReadVar
    };
    Kind kind = SetRegisterData;
    quint32 beforeExchange = 1;
    QString hostText;
    int dataType = 0;
    QString addrText;
    int regAddr = 0; // one-shot reads
    int stationNo = 0;
    QByteArray value; // writes, in cache order
    int count = 0;
    int ownerKind = 0;
    int ownerId = 0;
    int mode = 0;    // one-shot reads: AddListOnceReadVar's mode
    int variant = 0; // one-shot reads: the VarInfo's copy
    int linkId = 0;
};

struct Setup
{
    enum {
        ComWords = 19
    };

    QString session;          // ties the sidecar to its capture file(s)
    int part = 1;             // 1 for the first file, 2.. after rotation
    QStringList earlierParts; // file names of parts 1 .. part-1, same directory

    QVector<int> comWords; // ComInfo words 0..18 as handed to SetComInfo
    QList<SetupVar> variables;
    QString varsPath;
    QJsonObject varsFile; // the variables file as it was read
    QString driverPath;
    QString driverVersion;
    QString driverSha1;
    QJsonObject host; // the host program, port and line settings, for the reader
    // Read: the calls the sidecar itself holds, as the first format kept
    // them all there (those of the calls files are read by CallReader).
    QList<HostCall> calls;
    int formatVersion = 2; // of the sidecar read
    quint32 callCount = 0; // the session's calls when the sidecar was written
    quint32 exchanges = 0; // written when the file is closed
    bool complete = false; // the file was closed in order

    int variant() const { return comWords.size() > 14 ? comWords.at(14) : 0; }

    QJsonObject toJson() const;
    // False with the reason when the text is not a sidecar this reader knows.
    static bool fromJson(const QByteArray &text, Setup *setup, QString *error);
};

// The sidecar's path for a capture file.
QString sidecarPath(const QString &capturePath);

// The calls made while a file of the capture is written go to this file beside
// it, one JSON object a line, as they are made. It stays: a sidecar counts the
// session's calls and holds none, so that neither it nor the writer's memory
// grows with a long run of writes.
QString callsPath(const QString &capturePath);
// A call as a line of that file (without its line end); index counts the
// calls of the session from 1.
QByteArray callLine(const HostCall &call, int index);
// The calls of such a file (named name in messages) after those the sidecar
// holds; false with the reason when a line is not the call that comes next.
bool readCalls(const QByteArray &text, const QString &name, Setup *setup, QString *error);

// The calls of a capture in order, as a replay makes them: those its sidecar
// holds (the first format kept them there), then the lines of the calls file
// beside each of its files, first to last, read a line at a time. Only the
// call being read is held, however long the run of writes was.
class CallReader
{
public:
    CallReader(const Setup &setup, const QStringList &captureFiles);
    CallReader(const CallReader &) = delete;
    CallReader &operator=(const CallReader &) = delete;

    // The next call; false after the last, or when a line is not the call
    // that comes next (error() then says which and why).
    bool next(HostCall *call);
    quint32 taken() const { return taken_; } // the calls given so far
    QString error() const { return error_; }

private:
    QList<HostCall> held_;
    QStringList files_;
    int nextFile_ = 0;
    QFile file_;
    int line_ = 0;
    quint32 taken_ = 0;
    HostCall previous_;
    QString error_;
};

// The note that opens every capture file, naming its session and part.
QByteArray sessionNote(const QString &session, int part);
bool parseSessionNote(const QByteArray &payload, QString *session, int *part);

} // namespace Capture

#endif
