// The cyclic list against a plain model of it: a list of records whose head
// is served and then moved to the end. Long random runs of poll pairs, with
// appends, rebuilds (also while a read is out: it is still the one answered
// and reported), failed and repeated exchanges and a host that scribbles on
// the frames it is handed, must give the frames, results, counters and
// callbacks the model gives.
#include "DriverFixture.h"

#include <random>

#include "protocol/ReadRequests.h"

namespace {

struct ListModel
{
    QList<VarInfo> list;
    int pass = 0;
    int finish = 0;
    int retry = 0;
    bool inFlight = false;
    QList<FrameInfo> request; // the frames of the request in flight
    int frameIndex = 0;
    bool scribbled = false; // the host changed the frame in flight
    QByteArray scribbledBytes;
    bool replaced = false; // the list was rebuilt since the request was built
    bool haveResult = false;
    VarInfo result;
    std::vector<int> changes; // owner kinds of ChangeNotify

    // The request is over: the variable read is the result; the list moves
    // on unless it was rebuilt under the request (it starts at its first
    // entry then).
    void advance()
    {
        if (!replaced && list.isEmpty())
            return;
        result = replaced ? request.first().var : list.first();
        result.value = QByteArray();
        haveResult = true;
        if (!replaced)
            list.append(list.takeFirst());
    }
};

// A kept copy of frame bytes and what they were when the host took them.
struct Kept
{
    QByteArray copy;
    QByteArray bytes;
};

class CyclicListModel : public DriverTest
{
protected:
    std::mt19937 rng;
    std::vector<VarDefInfo> records;

    int pick(int n) { return int(rng() % unsigned(n)); }

    VarInfo randomVar()
    {
        VarInfo v = var(pick(6), pick(40), 1 + pick(3), 1 + pick(2));
        if (v.dataType == 0)
            v.regAddr = 25; // a status bit: every bit read is the same five frames
        v.variant = com.variant;
        v.linkId = pick(5) == 0 ? com.linkId + 1 : com.linkId; // now and then a foreign link
        v.ownerId = -1;
        if (pick(4) == 0) { // a record unlike a rebuilt one
            v.ownerKind = pick(14);
            v.ownerId = pick(9);
            v.resultCode = pick(3);
            v.aux1 = pick(3) - 1;
            v.aux2 = pick(100);
            if (pick(2))
                v.value = QByteArray(1 + pick(3), char('a' + pick(26)));
        }
        v.hostText = QString::fromLatin1("v%1").arg(pick(1000));
        return v;
    }

    QList<VarDefInfo *> randomDefinitions()
    {
        static const char *const bitTexts[] = {"2", "25", "39", "x"};
        const int n = pick(12);
        records.assign(size_t(n), VarDefInfo());
        QList<VarDefInfo *> defs;
        for (VarDefInfo &d : records) {
            d.dataType = uchar(pick(6));
            d.stationNo = uchar(1 + pick(3));
            d.addrText = d.dataType == 0 ? QString::fromLatin1(bitTexts[pick(4)]) : QString::number(pick(30), 16);
            if (pick(10) == 0)
                d.addrText = QString::fromLatin1("G");
            d.hostText = QString::fromLatin1("d%1").arg(pick(1000));
            d.count = 1 + pick(2);
            defs.append(&d);
        }
        return defs;
    }

    static QList<FrameInfo> framesFor(const VarInfo &v, int variant)
    {
        return variant == 0 ? Protocol::readRequestA(v) : Protocol::readRequestB(v);
    }

    static int ownerOffset(int ownerKind) { return ownerKind >= 0 && ownerKind <= 11 ? ownerKind : 0; }

    void checkFrame(const FrameInfo &got, const FrameInfo &want)
    {
        EXPECT_EQ(got.frame, want.frame);
        EXPECT_EQ(got.frameLen, want.frameLen);
        EXPECT_EQ(got.replyLen, want.replyLen);
        EXPECT_EQ(got.dataOffset, want.dataOffset);
        EXPECT_EQ(got.dataLen, want.dataLen);
        EXPECT_TRUE(Records::sameRecord(got.var, want.var));
        EXPECT_EQ(got.reserved1, 0);
        EXPECT_EQ(got.reserved2, 0);
        EXPECT_EQ(got.reserved3, 0);
    }

    void pollPair(ListModel &m, std::vector<Kept> &kept)
    {
        FrameInfo *frame = driver->comCommunication();
        if (!m.inFlight) {
            if (m.list.isEmpty()) {
                EXPECT_EQ(frame, nullptr);
                m.finish = 1;
                EXPECT_EQ(com.finishFlag, 1);
                return;
            }
            m.request = framesFor(m.list.first(), com.variant);
            m.frameIndex = 0;
            m.inFlight = true;
            m.scribbled = false;
            m.replaced = false;
        }
        ASSERT_NE(frame, nullptr);
        if (m.scribbled) {
            EXPECT_EQ(frame->frame, m.scribbledBytes); // the same record, as the host left it
        } else {
            checkFrame(*frame, m.request.at(m.frameIndex));
        }
        EXPECT_EQ(com.frameIndex, m.frameIndex);
        EXPECT_EQ(com.frameCount, m.request.size());

        const VarInfo asked = m.request.at(m.frameIndex).var;
        const QByteArray reply = pick(10) < 7 ? goodReply(m.request.at(m.frameIndex)) : QByteArray();
        if (pick(5) == 0)
            kept.push_back({frame->frame, QByteArray(frame->frame.constData(), frame->frame.size())});
        if (pick(5) == 0) {
            frame->frame[0] = char(frame->frame.at(0) ^ 0x5A);
            frame->frameLen = 1234;
            frame->reserved1 = 9;
            m.scribbled = true;
            m.scribbledBytes = QByteArray(frame->frame.constData(), frame->frame.size());
        }

        const ResultInfo *result = driver->dataCom(reply, reply.size());
        ASSERT_EQ(result, &driver->result());
        const bool ownLink = asked.linkId == com.linkId;
        const int k = ownerOffset(asked.ownerKind);
        if (!reply.isEmpty()) {
            if (ownLink) {
                EXPECT_EQ(result->resultCode, ResultOk);
            } else {
                EXPECT_TRUE(result->resultCode == ResultOk || result->resultCode == ResultForeignOk);
            }
            m.retry = 0;
            m.scribbled = false;
            if (++m.frameIndex < m.request.size())
                return;
            m.inFlight = false;
            if (ownLink && m.finish == 0 && ++m.pass > m.list.size()) {
                m.pass = 0;
                m.finish = 1;
            }
            m.advance();
            return;
        }
        m.pass = 0;
        m.finish = 0;
        if (m.retry < com.retryLimit) {
            ++m.retry;
            EXPECT_EQ(result->resultCode, ResultRetrying);
            return;
        }
        EXPECT_EQ(result->resultCode, (ownLink ? ResultNoReply : ResultForeignNoReply) + k);
        m.retry = 0;
        m.inFlight = false;
        m.advance();
        m.changes.push_back(m.result.ownerKind);
    }

    void checkState(const ListModel &m)
    {
        EXPECT_EQ(com.finishFlag, m.finish);
        EXPECT_EQ(driver->passCount(), m.pass);
        EXPECT_EQ(com.retryCount, m.retry);
        if (m.haveResult) {
            VarInfo want = m.result;
            want.resultCode = driver->result().resultCode; // the word holds the reply's code
            EXPECT_TRUE(Records::sameRecord(driver->result(), want));
            EXPECT_TRUE(driver->result().value.isNull());
            EXPECT_EQ(driver->result().listKind, ListCyclic);
        }
        ASSERT_EQ(changeCalls().size(), m.changes.size());
        if (!m.changes.empty()) {
            EXPECT_EQ(changeCalls().back().ownerKind, m.changes.back());
        }
        EXPECT_TRUE(finishCalls().empty());
    }
};

TEST_F(CyclicListModel, RandomRunsMatchAListServedFromTheFront)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        start();
        rng.seed(seed);
        com.variant = seed % 2 == 0 ? 1 : 0;
        com.multiStation = 1;
        com.retryLimit = 1;
        com.linkId = 3;
        ListModel m;
        std::vector<Kept> kept;
        for (int step = 0; step < 3000 && !HasFatalFailure(); ++step) {
            const int op = pick(100);
            if (op < 8) {
                const VarInfo v = randomVar();
                EXPECT_EQ(driver->addListReadVar(v), m.list.size() + 1);
                m.list.append(v);
            } else if (op < 10) {
                const QList<VarDefInfo *> defs = randomDefinitions();
                const int size = driver->reCreatReadVarList(defs);
                // The rebuilt entries themselves are checked against a walk
                // elsewhere; here they are the model's new list.
                m.list = driver->readList().toList();
                m.replaced = true;
                ASSERT_EQ(size, m.list.size());
                if (!defs.isEmpty()) {
                    m.pass = 0;
                    m.finish = 0;
                }
            } else {
                pollPair(m, kept);
            }
            checkState(m);
            if (step % 50 == 0) {
                ASSERT_TRUE(Records::sameList(driver->readList().toList(), m.list)) << "step " << step;
            }
        }
        for (const Kept &k : kept)
            EXPECT_EQ(k.copy, k.bytes); // what the driver wrote later never reached a copy
    }
}

} // namespace
