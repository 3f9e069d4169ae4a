// Fuzzes reply handling: one request of a kind the input picks (every data
// type, both variants, cyclic, one-shot or write, own or foreign link, aux1 -1
// or not), then a run of poll steps whose replies and lengths come from the
// input: good ones that walk a bit read through all its frames, corrupt,
// truncated, empty, or with a length that does not match the bytes; and any
// step may have the host write a word of the frame record first.
//
// Besides the sanitizers it checks, after every DataCom: the result record and
// its code, the send queue against the frame counters, the retry count, how
// the lists moved, every request frame's checksum, and every value decoded.
#include <cstring>

#include <QList>
#include <QString>

#include "cache/ReplyDecoder.h"
#include "driver/CorvalinDriver.h"
#include "driver/ProtocolVariant.h"
#include "driver/ReplyOutcome.h"
#include "FuzzInput.h"
#include "FuzzReplies.h"

namespace {

const int BitNumbers[] = {2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39};
const int OwnLink = 7;

void onFinish(int, int, int, int status)
{
    FUZZ_CHECK(status == 1 || status == 2);
}
void onChange(QList<VarInfo> *changed, int, int flag)
{
    FUZZ_CHECK(changed && changed->isEmpty() && flag == 1);
}

// The cache entry under these keys, or null when there is none.
const RegInfo *cached(const RegisterCache &cache, int station, int type, int addr)
{
    for (int i = 0; i < cache.size(); ++i) {
        const RegInfo *e = cache.registerAt(i);
        if (e->stationNo == station && e->dataType == type && e->regAddr == addr)
            return e;
    }
    return 0;
}

struct Expected
{
    int type;
    int addr;
    QByteArray value;
};

// What decoding the reply r to frame f (frame frameIndex of its request) must
// leave in the cache, worked out from the wire format on its own.
QList<Expected> expectedValues(const FrameInfo &f, int frameIndex, const QByteArray &r)
{
    QList<Expected> out;
    const int off = f.dataOffset;
    const int type = f.var.dataType;
    const int addr = f.var.regAddr;
    const int size = r.size();
    auto b = [&](int i) { return uchar(r.at(i)); };
    switch (type) {
    case 0:
        if (frameIndex == 0) {
            const quint32 s = off + 3 < size
                ? quint32(b(off)) << 24 | quint32(b(off + 1)) << 16 | quint32(b(off + 2)) << 8 | b(off + 3)
                : 0;
            const int plain[][2] = {{36, 3}, {37, 4}, {38, 5}, {39, 6}};
            const int inverted[][2] = {{25, 16}, {28, 19}, {29, 20}, {30, 21}, {31, 22}};
            for (const auto &p : plain)
                out.append({0, p[0], QByteArray(1, char((s >> p[1]) & 1))});
            for (const auto &p : inverted)
                out.append({0, p[0], QByteArray(1, char(((s >> p[1]) & 1) ^ 1))});
        } else if (frameIndex >= 1 && frameIndex <= 4) {
            const uchar byte = off + 1 < size ? b(off + 1) : 0;
            const int bits[][3] = {{2, 2, 0}, {12, 4, 1}, {16, 0, 0}, {24, 0, 0}};
            const int *bit = bits[frameIndex - 1];
            out.append({0, bit[0], QByteArray(1, char(((byte >> bit[1]) & 1) ^ bit[2]))});
        }
        break;
    case 1:
    case 3:
        for (int i = 0; i < f.dataLen / 2; ++i) {
            const int p = off + 2 * i;
            QByteArray v;
            if (p + 1 < size)
                v.append(char(b(p + 1))).append(char(b(p)));
            out.append({type, addr + i, v});
        }
        break;
    case 2:
    case 4:
    case 5:
        for (int i = 0; i < f.dataLen / 4; ++i) {
            const int p = off + 4 * i;
            QByteArray v;
            if (p + 3 < size) {
                if (type == 5) {
                    const uint w1 = b(p) << 8 | b(p + 1);
                    const uint w2 = b(p + 2) << 8 | b(p + 3);
                    const float value = (QString::number(w2) + "." + QString::number(w1)).toFloat();
                    char bytes[4];
                    std::memcpy(bytes, &value, 4); // i386 is little-endian
                    v = QByteArray(bytes, 4);
                } else {
                    v.append(char(b(p + 1))).append(char(b(p))).append(char(b(p + 3))).append(char(b(p + 2)));
                }
            }
            out.append({type, addr + 2 * i, v});
        }
        break;
    default: break;
    }
    return out;
}

// Every request frame ends in the low byte of the sum of the bytes before it.
void checkFrame(const FrameInfo &f)
{
    FUZZ_CHECK(f.frameLen == f.frame.size());
    FUZZ_CHECK(f.frame.size() >= 2);
    unsigned sum = 0;
    for (int i = 0; i < f.frame.size() - 1; ++i)
        sum += uchar(f.frame.at(i));
    FUZZ_CHECK(uchar(f.frame.at(f.frame.size() - 1)) == (sum & 0xFF));
}

// Writes value into one of the int words of a frame record, as a careless
// host might.
void scribbleWord(FrameInfo &f, uint8_t which, int32_t value)
{
    int *const words[] = {&f.frameLen,     &f.replyLen,    &f.dataOffset,    &f.dataLen,    &f.var.ownerKind,
                          &f.var.ownerId,  &f.var.isWrite, &f.var.variant,   &f.var.linkId, &f.var.resultCode,
                          &f.var.dataType, &f.var.regAddr, &f.var.stationNo, &f.var.count,  &f.var.aux1,
                          &f.var.aux2,     &f.reserved1,   &f.reserved2,     &f.reserved3};
    *words[which % (sizeof words / sizeof words[0])] = value;
}

struct Session
{
    ComInfo com;
    Corvalin driver;
    VarInfo var;   // the request under test
    VarInfo other; // a second variable on another station
    int list;      // 0 cyclic, 1 one-shot, 2 write, 3 all of them

    void queue(const VarInfo &v, int which)
    {
        VarInfo copy = v;
        switch (which) {
        case 0: driver.addListReadVar(copy); break;
        case 1: driver.addListOnceReadVar(copy, 1); break;
        default:
            copy.isWrite = 1;
            driver.addListWriteVar(copy, 1);
            break;
        }
    }

    void fill()
    {
        for (int which = 0; which < 3; ++which) {
            if (list == which || list == 3) {
                queue(var, which);
                queue(other, which);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    Session s;
    s.com = ComInfo();

    const uint8_t setup = in.u8();
    s.com.variant = setup & 0x01 ? 1 : 0;
    const bool foreign = setup & 0x02;
    const bool aux1Decodes = setup & 0x04;
    s.com.multiStation = setup & 0x08 ? 1 : 0;
    s.list = (setup >> 4) & 3;
    if (setup & 0x40)
        s.driver.registerCallbacks(&onFinish, &onChange);
    s.com.linkId = OwnLink;
    s.com.stationNo = in.u8();
    s.com.retryLimit = in.u8() % 4;
    s.com.blockLen = 1 + in.u8() % 8;
    s.driver.setComInfo(&s.com);

    VarInfo &v = s.var;
    v = VarInfo();
    v.dataType = in.dataType();
    const uint8_t addrPick = in.u8();
    v.regAddr = v.dataType == 0 && addrPick < 0xF0 ? BitNumbers[addrPick % 15] : in.u16();
    v.addrText = v.dataType == 0 ? QString::number(v.regAddr) : QString::number(v.regAddr, 16);
    v.stationNo = s.com.stationNo;
    v.count = in.count();
    v.ownerKind = int(int8_t(in.u8()));
    v.ownerId = in.u8();
    v.linkId = foreign ? OwnLink + 1 : OwnLink;
    v.aux1 = aux1Decodes ? -1 : int(int8_t(in.u8()));
    v.value = in.bytes(in.u8() % 12);
    s.other = v;
    s.other.stationNo = (v.stationNo + 1) & 0xFF;
    s.other.ownerId = v.ownerId + 1;
    if (!(setup & 0x80))
        s.other.dataType = 1;
    s.fill();

    for (int step = 0; step < 400 && !in.atEnd(); ++step) {
        const uint8_t op = in.u8();
        FrameInfo *frame = s.driver.comCommunication();
        FUZZ_CHECK(frame == s.driver.sendQueue().head());
        if (frame) {
            checkFrame(*frame);
            FUZZ_CHECK(s.driver.comCommunication() == frame); // asked again: the same frame
        }

        QByteArray reply;
        int length = 0;
        switch (op % 8) {
        case 0: continue; // no reply handed back this time
        case 1: {
            const QByteArray data = in.bytes(4);
            if (frame)
                reply = FuzzReplies::good(*frame, data);
            length = reply.size();
            break;
        }
        case 2:
            reply = in.bytes(in.u8() % 24);
            length = reply.size();
            break;
        case 3:
            reply = in.bytes(in.u8() % 24);
            FuzzReplies::fixChecksum(reply);
            length = reply.size();
            break;
        case 4:
            reply = in.bytes(in.u8() % 24);
            length = in.flag() ? in.i32() : reply.size() + int(int8_t(in.u8()));
            break;
        case 5: break; // nothing came
        case 6: {
            const QByteArray data = in.bytes(4);
            const uint8_t at = in.u8();
            const uint8_t mask = in.u8() | 1;
            if (frame)
                reply = FuzzReplies::good(*frame, data);
            if (!reply.isEmpty())
                reply[at % reply.size()] = char(reply.at(at % reply.size()) ^ mask);
            length = reply.size();
            break;
        }
        default:
            s.fill(); // the host queues the variables again
            continue;
        }

        const int queuedBefore = s.driver.sendQueue().size();
        const int readsBefore = s.driver.readList().size();
        const int writesBefore = s.driver.writeList().size();
        const int oncesBefore = s.driver.onceList().size();
        const int frameIndex = s.com.frameIndex;
        const int listKind = s.driver.result().listKind;
        const FrameInfo answered = frame ? *frame : FrameInfo();
        const int retriesBefore = s.com.retryCount;

        // With the top bit of op the host writes a word of the record it was
        // handed before it hands the reply back; the reply must be judged
        // as the frame was built. The record is put back afterwards, as the
        // checks of the next steps read it.
        const bool scribbled = frame && (op & 0x80);
        if (scribbled)
            scribbleWord(*frame, in.u8(), in.i32());
        ResultInfo *r = s.driver.dataCom(reply, length);
        if (scribbled) {
            *frame = answered;
            const bool own = answered.var.linkId == s.com.linkId;
            const ProtocolVariant &variant = protocolVariant(s.com.variant);
            const int code = judgeReply(variant, answered, reply, length, own, frameIndex).code;
            FUZZ_CHECK(r->resultCode == (isSuccess(code) || retriesBefore >= s.com.retryLimit ? code : 0));
        }

        FUZZ_CHECK(r == &s.driver.result());
        FUZZ_CHECK(FuzzReplies::knownResultCode(r->resultCode));
        FUZZ_CHECK(r->value.isEmpty());
        const int queued = s.driver.sendQueue().size();
        FUZZ_CHECK(queued <= 5);
        FUZZ_CHECK(s.com.retryCount >= 0 && s.com.retryCount <= s.com.retryLimit);
        FUZZ_CHECK(s.driver.readList().size() == readsBefore); // cyclic entries only move
        if (queued > 0) {
            FUZZ_CHECK(s.com.frameIndex >= 0 && s.com.frameCount - s.com.frameIndex == queued);
        }
        if (queuedBefore == 0) {
            FUZZ_CHECK(r->resultCode == 1 && r->listKind == ListNone && queued == 0); // it answers nothing
            FUZZ_CHECK(s.driver.writeList().size() == writesBefore && s.driver.onceList().size() == oncesBefore);
            continue;
        }
        if (r->resultCode == 0) {
            // Repeating: the same frame stays at the head, no list moves.
            FUZZ_CHECK(queued == queuedBefore && s.driver.sendQueue().head()->frame == answered.frame);
            FUZZ_CHECK(s.driver.writeList().size() == writesBefore && s.driver.onceList().size() == oncesBefore);
            continue;
        }
        const bool success = r->resultCode == 1 || r->resultCode == 100;
        FUZZ_CHECK(success ? queued == queuedBefore - 1 : queued == 0);
        if (queued == 0) {
            // The request is over: its write or one-shot entry has left.
            if (listKind == 1 && writesBefore > 0)
                FUZZ_CHECK(s.driver.writeList().size() < writesBefore);
            if (listKind == 2 && oncesBefore > 0)
                FUZZ_CHECK(s.driver.onceList().size() < oncesBefore);
        }

        const bool ownLink = answered.var.linkId == s.com.linkId;
        const bool decodes =
            success && answered.var.isWrite != 1 && answered.replyLen != 0 && (ownLink || answered.var.aux1 == -1);
        if (decodes) {
            for (const Expected &e : expectedValues(answered, frameIndex, reply)) {
                const RegInfo *entry = cached(s.driver.registerCache(), answered.var.stationNo, e.type, e.addr);
                FUZZ_CHECK(entry && entry->value() == e.value);
            }
        }
    }

    for (int i = 0; i < s.driver.registerCache().size(); ++i) {
        const int n = s.driver.registerCache().registerAt(i)->value().size();
        FUZZ_CHECK(n == 0 || n == 1 || n == 2 || n == 4);
    }
    return 0;
}
