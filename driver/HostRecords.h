// The records and callbacks that cross the library boundary. Their layout is
// part of the interface: word N of every record lies at byte offset 4 x N.
#ifndef CORVALIN_HOSTRECORDS_H
#define CORVALIN_HOSTRECORDS_H

#ifndef __cplusplus
#  error \
      "corvalin/HostRecords.h is for C++ hosts (C++11 or later, against Qt 5 QtCore): the records embed QString, QByteArray and QList"
#else
#  include <QByteArray>
#  include <QList>
#  include <QString>

// The records are tables of words: their columns stay as written.
// clang-format off

// The host's settings for one link. The driver keeps a pointer to it and reads
// and writes it in place; words 0 to 3 and 5 are the host's own.
struct ComInfo
{
    int hostWord0;
    int hostWord1;
    int hostWord2;
    int hostWord3;
    int blockLen;      // largest number of units in one split request
    int hostWord5;
    int stationNo;     // station used for every variable while multiStation is 0
    int retryLimit;    // repeats of a failed exchange before it is given up
    int retryCount;    // repeats so far
    int multiStation;  // non-zero: every variable carries its own station
    int spare1;
    int frameCount;    // frames of the request now in the send queue
    int frameIndex;    // frame that the next reply answers
    int spare2;
    int variant;       // 0: variant A frames, otherwise variant B
    int linkId;        // variables with this linkId use the own-link checks
    int writeMode;     // 2: SetRegisterData queues writes; otherwise cache only
    int finishFlag;    // 1 when a full pass over the work is complete
    int notifyArg;     // first argument of FinishNotify
};

// One PLC variable, as the host describes it and as the lists keep it.
struct VarInfo
{
    int ownerKind;
    int ownerId;
    int isWrite;
    int variant;
    int linkId;
    int resultCode;
    QString hostText;
    QString addrText;
    int dataType;      // CorvalinDataType: 0 bit, 1/3 16-bit, 2/4 32-bit integer, 5 float
    int regAddr;
    int stationNo;
    int count;         // bits for type 0, registers otherwise
    int aux1;
    int aux2;
    QByteArray value;  // bytes to write, in cache order
};

// The result record: the served variable and the list it came from.
struct ResultInfo : VarInfo
{
    int listKind;      // CorvalinListKind: 0 cyclic, 1 write, 2 one-shot, 100 no request (none yet, or none out)
};

// One prepared request frame and what its reply must look like.
struct FrameInfo
{
    QByteArray frame;
    int frameLen;
    int replyLen;      // -1 accepts any length, 0 expects no reply
    int dataOffset;
    int dataLen;
    VarInfo var;
    int reserved1;
    int reserved2;
    int reserved3;
};

// The host's variable definition read by ReCreatReadVarList. Only the named
// fields are read; the host's record may be longer.
struct VarDefInfo
{
    unsigned char hostByte0;
    unsigned char dataType;
    unsigned char stationNo;
    unsigned char hostBytes3to7[5];
    QString addrText;
    QString hostText;
    int count;
};

// clang-format on

typedef void (*FinishNotify)(int notifyArg, int ownerKind, int ownerId, int status);
typedef void (*ChangeNotify)(QList<VarInfo> *changed, int ownerKind, int always1);

// The layout is checked wherever the records are compiled. Only a build that
// cannot match it by construction (a 64-bit analysis build) may opt out.
#  ifndef CORVALIN_NO_LAYOUT_CHECK
#    include <cstddef>
#    if defined(__GNUC__)
#      pragma GCC diagnostic push
#      pragma GCC diagnostic ignored "-Winvalid-offsetof"
#    endif
#    define CORVALIN_WORD(type, field, word) \
      static_assert(offsetof(type, field) == 4 * (word), #type "." #field " must be word " #word)

static_assert(sizeof(QString) == 4 && sizeof(QByteArray) == 4 && sizeof(void *) == 4,
              "the records need 32-bit pointers: build for i386");
static_assert(sizeof(ComInfo) == 19 * 4, "ComInfo is 19 words");
CORVALIN_WORD(ComInfo, blockLen, 4);
CORVALIN_WORD(ComInfo, hostWord5, 5);
CORVALIN_WORD(ComInfo, stationNo, 6);
CORVALIN_WORD(ComInfo, retryLimit, 7);
CORVALIN_WORD(ComInfo, retryCount, 8);
CORVALIN_WORD(ComInfo, multiStation, 9);
CORVALIN_WORD(ComInfo, spare1, 10);
CORVALIN_WORD(ComInfo, frameCount, 11);
CORVALIN_WORD(ComInfo, frameIndex, 12);
CORVALIN_WORD(ComInfo, spare2, 13);
CORVALIN_WORD(ComInfo, variant, 14);
CORVALIN_WORD(ComInfo, linkId, 15);
CORVALIN_WORD(ComInfo, writeMode, 16);
CORVALIN_WORD(ComInfo, finishFlag, 17);
CORVALIN_WORD(ComInfo, notifyArg, 18);

static_assert(sizeof(VarInfo) == 15 * 4, "VarInfo is 15 words");
CORVALIN_WORD(VarInfo, ownerKind, 0);
CORVALIN_WORD(VarInfo, ownerId, 1);
CORVALIN_WORD(VarInfo, isWrite, 2);
CORVALIN_WORD(VarInfo, variant, 3);
CORVALIN_WORD(VarInfo, linkId, 4);
CORVALIN_WORD(VarInfo, resultCode, 5);
CORVALIN_WORD(VarInfo, hostText, 6);
CORVALIN_WORD(VarInfo, addrText, 7);
CORVALIN_WORD(VarInfo, dataType, 8);
CORVALIN_WORD(VarInfo, regAddr, 9);
CORVALIN_WORD(VarInfo, stationNo, 10);
CORVALIN_WORD(VarInfo, count, 11);
CORVALIN_WORD(VarInfo, aux1, 12);
CORVALIN_WORD(VarInfo, aux2, 13);
CORVALIN_WORD(VarInfo, value, 14);

static_assert(sizeof(ResultInfo) == 16 * 4, "ResultInfo is 16 words");
CORVALIN_WORD(ResultInfo, resultCode, 5);
CORVALIN_WORD(ResultInfo, value, 14);
CORVALIN_WORD(ResultInfo, listKind, 15);

static_assert(sizeof(FrameInfo) == 23 * 4, "FrameInfo is 23 words");
CORVALIN_WORD(FrameInfo, frame, 0);
CORVALIN_WORD(FrameInfo, frameLen, 1);
CORVALIN_WORD(FrameInfo, replyLen, 2);
CORVALIN_WORD(FrameInfo, dataOffset, 3);
CORVALIN_WORD(FrameInfo, dataLen, 4);
CORVALIN_WORD(FrameInfo, var, 5);
CORVALIN_WORD(FrameInfo, reserved1, 20);
CORVALIN_WORD(FrameInfo, reserved2, 21);
CORVALIN_WORD(FrameInfo, reserved3, 22);

static_assert(offsetof(VarDefInfo, dataType) == 1, "VarDefInfo.dataType is byte 1");
static_assert(offsetof(VarDefInfo, stationNo) == 2, "VarDefInfo.stationNo is byte 2");
static_assert(offsetof(VarDefInfo, addrText) == 8, "VarDefInfo.addrText is byte 8");
static_assert(offsetof(VarDefInfo, hostText) == 12, "VarDefInfo.hostText is byte 12");
static_assert(offsetof(VarDefInfo, count) == 16, "VarDefInfo.count is byte 16");

#    undef CORVALIN_WORD
#    if defined(__GNUC__)
#      pragma GCC diagnostic pop
#    endif
#  endif // CORVALIN_NO_LAYOUT_CHECK

#endif // __cplusplus

#endif
