// Request frames cut out of a byte stream that arrives in pieces.
#include "FrameAssembler.h"

#include <gtest/gtest.h>

using Device::FrameAssembler;

namespace {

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

} // namespace
