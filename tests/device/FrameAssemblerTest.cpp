// Request frames cut out of a byte stream that arrives in pieces.
#include "FrameAssembler.h"

#include "WireFrames.h"

#include <gtest/gtest.h>

#include <random>

using Device::FrameAssembler;

namespace {

unsigned byteSumOf(const QByteArray &f)
{
    unsigned sum = 0;
    for (char c : f)
        sum += quint8(c);
    return sum & 0xFF;
}

QByteArray withSum(QByteArray f)
{
    unsigned sum = 0;
    for (char c : f)
        sum += quint8(c);
    return f.append(char(sum));
}

// One frame of each shape: variant A 10 and 12 bytes, variant B read,
// 4-byte write, and a 240-byte write whose length byte wraps to 0x06.
QList<QByteArray> sampleFrames()
{
    QList<QByteArray> frames;
    frames << QByteArray::fromHex("08 02 50 B0 04 02 51 12 34 A7");
    frames << QByteArray::fromHex("0A 00 00 5C 00 70 95 FF FE 00 00 68");
    frames << withSum(QByteArray::fromHex("16 07 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00"));
    frames << withSum(
        QByteArray::fromHex("1A 07 01 02 25 00 02 00 00 02 00 00 02 00 00 00 00 00 00 00 00 01 00 02 00"));
    QByteArray big = QByteArray::fromHex("06 07 01 02 25 00 03 00 00 10 00 00 78 00 00 00 00 00 00 00 00");
    for (int i = 0; i < 240; ++i)
        big.append(char(i * 7));
    frames << withSum(big);
    return frames;
}

QByteArray joined(const QList<QByteArray> &frames)
{
    QByteArray all;
    for (const QByteArray &f : frames)
        all.append(f);
    return all;
}

TEST(FrameAssembler, FindsFramesWhateverTheChunks)
{
    const QList<QByteArray> frames = sampleFrames();
    const QByteArray stream = joined(frames);
    for (int chunk : {1, 3, 7, 10, 64, stream.size()}) {
        FrameAssembler assembler;
        QList<QByteArray> got;
        for (int i = 0; i < stream.size(); i += chunk)
            got += assembler.feed(stream.mid(i, chunk));
        EXPECT_EQ(got, frames) << "chunk " << chunk;
        EXPECT_EQ(assembler.pending(), 0);
    }
}

TEST(FrameAssembler, KeepsAnUnfinishedFrameUntilDropped)
{
    FrameAssembler assembler;
    const QByteArray frame = QByteArray::fromHex("08 02 50 B0 04 02 51 12 34 A7");
    EXPECT_TRUE(assembler.feed(frame.left(6)).isEmpty());
    EXPECT_EQ(assembler.pending(), 6);
    EXPECT_EQ(assembler.feed(frame.mid(6)), QList<QByteArray>() << frame);

    // An unfinished frame that an idle gap ends is dropped whole.
    EXPECT_TRUE(assembler.feed(frame.left(4)).isEmpty());
    EXPECT_EQ(assembler.dropPending(), frame.left(4));
    EXPECT_EQ(assembler.feed(frame), QList<QByteArray>() << frame);

    // A frame with a bad checksum never completes.
    QByteArray bad = frame;
    bad[9] = char(0xA6);
    EXPECT_TRUE(assembler.feed(bad).isEmpty());
    EXPECT_EQ(assembler.pending(), 10);
}

TEST(FrameAssembler, DropsRunsLongerThanAnyFrame)
{
    FrameAssembler assembler(32);
    EXPECT_TRUE(assembler.feed(QByteArray(33, char(0xFF))).isEmpty());
    EXPECT_EQ(assembler.pending(), 0);
    EXPECT_EQ(assembler.overflowed(), 33u);
    const QByteArray frame = QByteArray::fromHex("08 02 50 B0 04 02 51 12 34 A7");
    EXPECT_EQ(assembler.feed(frame), QList<QByteArray>() << frame);
}

// Noise on the line is passed over: the next valid frame is found wherever
// it starts, however many noise bytes came first, and whatever they were.
TEST(FrameAssembler, FindsTheNextFrameAfterNoise)
{
    const QList<QByteArray> frames = sampleFrames();
    const QList<QByteArray> noises = {QByteArray::fromHex("FF"), QByteArray::fromHex("FF 00"),
                                      QByteArray::fromHex("08"), QByteArray::fromHex("16 07 00"),
                                      frames[0].left(7),         frames[2].left(15)};
    for (const QByteArray &noise : noises) {
        FrameAssembler assembler;
        QList<QByteArray> got;
        quint64 noiseBytes = 0;
        for (const QByteArray &f : frames) {
            got += assembler.feed(noise);
            got += assembler.feed(f);
            noiseBytes += quint64(noise.size());
        }
        EXPECT_EQ(got, frames) << "noise " << noise.toHex().constData();
        EXPECT_EQ(assembler.pending(), 0);
        EXPECT_EQ(assembler.skipped(), noiseBytes);
    }
}

// A frame whose own bytes, from a later start, form a shorter frame that no
// device answers is taken whole, not cut there: the request is answered, and
// answered every time it is repeated.
TEST(FrameAssembler, TakesAFrameWholeThatHoldsAnotherFrame)
{
    QList<QByteArray> frames = {
        // Int32 1179684 to D 0x0100 of station 133: bytes 1..10 are
        // 08 50 90 05 01 00 00 24 00 12, a 10-byte frame with command 0x0501.
        QByteArray::fromHex("0A 08 50 90 05 01 00 00 24 00 12 2E"),
        // Variant B, a float at 0x00F1 of station 8: from the station byte
        // ten bytes form a variant A frame with command 0x0000.
        QByteArray::fromHex("16 01 00 00 08 00 05 00 00 00 F1 00 02 00 00 00 00 00 00 00 00 17"),
        // Variant B, ten 16-bit words: from byte 12 (the count's low byte,
        // 0x0A) twelve bytes form a variant A frame with command 0x0000.
        withSum(QByteArray::fromHex("2A 07 01 02 25 00 01 00 00 01 00 00 0A 00 00 00 00 00 00 00 00"
                                    "05 00 0F 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00")),
    };
    // Variant B, 139 words (300 bytes, length byte 44): its first 44 bytes
    // sum right, and would be a write of 11 words.
    QByteArray long300 = QByteArray::fromHex("2C 07 01 02 25 00 01 00 00 01 00 00 8B 00 00 00 00 00 00 00 00");
    long300.append(QByteArray(22, '\0'));
    long300.append(char(byteSumOf(long300))).append('\0');
    for (int i = 12; i < 139; ++i)
        long300.append(char(i)).append('\0');
    frames.append(withSum(long300));
    ASSERT_EQ(frames.last().size(), 300);
    for (const QByteArray &frame : frames) {
        for (int chunk : {1, 5, frame.size()}) {
            FrameAssembler assembler;
            QList<QByteArray> got;
            for (int repeat = 0; repeat < 2; ++repeat) {
                for (int i = 0; i < frame.size(); i += chunk)
                    got += assembler.feed(frame.mid(i, chunk));
            }
            EXPECT_EQ(got, QList<QByteArray>() << frame << frame)
                << frame.toHex(' ').constData() << ", chunk " << chunk;
            EXPECT_EQ(assembler.skipped(), 0u);
            EXPECT_EQ(assembler.pending(), 0);
        }
    }
}

// The assembler against the plain search it stands for: after every byte,
// every start from the first on, the first that makes a frame wins (after the
// first, a request the device acts on). Random streams of noise, whole
// frames, cut frames and bytes that look like a frame's length, fed in random
// pieces, with a small maxFrame so that runs overflow too.
TEST(FrameAssembler, FindsWhatTryingEveryStartFinds)
{
    const int maxFrame = 300;
    std::mt19937 rng(11);
    auto below = [&rng](int n) { return int(rng() % unsigned(n)); };
    const QList<QByteArray> samples = sampleFrames();
    for (int round = 0; round < 40; ++round) {
        QByteArray stream;
        while (stream.size() < 1000) {
            switch (below(6)) {
            case 0: stream.append(char(below(256))); break;
            case 1: stream.append(char(QByteArray("\x08\x0A\x16\x1A\x06", 5)[below(5)])); break;
            case 2: stream.append(samples[below(samples.size())]); break;
            case 3: stream.append(samples[below(samples.size())].left(below(30))); break;
            case 4: {
                // A frame of a random length, with its length byte and sum.
                const int length = below(2) ? 10 + 2 * below(2) : 22 + below(60);
                QByteArray f(length - 1, Qt::Uninitialized);
                for (char &c : f)
                    c = char(below(256));
                f[0] = char(length < 22 ? length - 2 : length);
                if (below(2))
                    f[2] = 0;
                stream.append(withSum(f));
                break;
            }
            default: stream.append(QByteArray(below(4), char(below(3)))); break;
            }
        }

        QList<QByteArray> expected;
        quint64 skipped = 0, overflowed = 0;
        QByteArray buffer;
        for (char c : stream) {
            buffer.append(c);
            int start = -1;
            for (int s = 0; start < 0 && s + 10 <= buffer.size(); ++s) {
                const char *at = buffer.constData() + s;
                const int n = buffer.size() - s;
                const Device::FrameKind kind = s == 0 ? Device::frameKind(at, n) : Device::requestKind(at, n);
                // A variant B write whose count and length byte ask for more
                // (a frame of variant B has its count: 22 bytes at least).
                const auto wholeB = [at] { return 22 + 2 * (quint8(at[11]) << 8 | quint8(at[12])); };
                const bool more =
                    kind == Device::FrameB && at[2] == 1 && wholeB() > n && quint8(wholeB()) == quint8(at[0]);
                if (kind != Device::NotAFrame && !more)
                    start = s;
            }
            if (start >= 0) {
                expected.append(buffer.mid(start));
                skipped += quint64(start);
                buffer.clear();
            } else if (buffer.size() > maxFrame) {
                overflowed += quint64(buffer.size());
                buffer.clear();
            }
        }

        FrameAssembler assembler(maxFrame);
        QList<QByteArray> got;
        for (int i = 0; i < stream.size();) {
            const int chunk = 1 + below(40);
            got += assembler.feed(stream.mid(i, chunk));
            i += chunk;
        }
        ASSERT_EQ(got, expected) << "round " << round;
        EXPECT_EQ(assembler.skipped(), skipped);
        EXPECT_EQ(assembler.overflowed(), overflowed);
        EXPECT_EQ(assembler.pending(), buffer.size());
    }
}

} // namespace
