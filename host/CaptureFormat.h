// The record format of a field trace: one pcap record per frame on the line,
// each opened by a small pseudo-header that says which way it went and what
// the driver made of it. docs/wireshark.md describes the layout byte by byte.
#ifndef CORVALIN_HOST_CAPTUREFORMAT_H
#define CORVALIN_HOST_CAPTUREFORMAT_H

#include <QByteArray>
#include <QString>

namespace Capture {

enum {
    LinkType = 147, // LINKTYPE_USER0 / DLT_USER0
    HeaderVersion = 1,
    HeaderLen = 20,
    SnapLen = 65535,
    NoValue = 0xFF // a byte field with nothing to say
};

enum Direction {
    ToDevice = 0,   // a request frame the host sent
    FromDevice = 1, // what came back for it (possibly nothing)
    Stale = 2,      // bytes found waiting before a send, discarded
    Note = 3        // the session note that opens every file
};

enum FrameKind {
    OtherFrame = 0,
    WordRead = 1,
    StatusRead = 2, // the bit read: five frames in variant A, one in B
    WordWrite = 3,
    BitWrite = 4 // the masked write of a status word
};

enum Flags {
    ReplyShort = 0x0001, // fewer bytes came than the frame expected
    NotSent = 0x0002     // the line failed before the frame was (wholly) written
};

// The pseudo-header, all fields big-endian on file.
struct RecordHeader
{
    int direction = ToDevice;
    int variant = 0; // 0 variant A, 1 variant B
    int kind = OtherFrame;
    int dataType = NoValue;
    int listKind = NoValue; // 0 cyclic, 1 write, 2 one-shot
    int frameNo = 0;        // 1.. within the request
    int frameCount = 0;
    int retry = 0;       // repeats of this exchange so far
    int expectedLen = 0; // the frame's replyLen, -1 any length
    int resultCode = -1; // DataCom's code for a reply, else -1
    int flags = 0;
    quint32 exchange = 0; // from 1; stale bytes carry the exchange they preceded
};

// The kind of frame the driver built for a variable.
FrameKind frameKindOf(int dataType, int isWrite);

QByteArray encodeHeader(const RecordHeader &header);

// Reads the pseudo-header at the start of a record. False with the reason
// when the record is too short or the header is not one this reader knows.
bool decodeHeader(const QByteArray &record, RecordHeader *header, QString *error);

QString directionName(int direction);
QString frameKindName(int kind);

} // namespace Capture

#endif
