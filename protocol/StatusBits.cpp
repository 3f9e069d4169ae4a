#include "protocol/StatusBits.h"

#include <algorithm>

namespace Protocol {

namespace {

const StatusBit StatusBits[] = {
    {2, 0x7098, 2, false, false},  {5, 0, 0, false, false}, // named, but no bit read fetches it
    {12, 0x709A, 4, true, true},   {16, 0x709C, 0, false, false},
    {24, 0x709E, 0, false, false}, {25, 0x7095, 0, true, true},
    {28, 0x7095, 3, true, true},   {29, 0x7095, 4, true, true},
    {30, 0x7095, 5, true, true},   {31, 0x7095, 6, true, true},
    {34, 0, 0, false, false}, // named, but no bit read fetches it
    {36, 0x7096, 3, false, false}, {37, 0x7096, 4, false, false},
    {38, 0x7096, 5, false, false}, {39, 0x7096, 6, false, false},
};

QVector<StatusFrame> makeFrames()
{
    QVector<quint16> words;
    for (const StatusBit &row : StatusBits) {
        if (row.word != 0 && !words.contains(row.word))
            words.append(row.word);
    }
    std::sort(words.begin(), words.end());
    QVector<StatusFrame> frames;
    for (int i = 0; i < words.size(); ++i) {
        const bool wide = i + 1 < words.size() && words.at(i + 1) == words.at(i) + 1;
        frames.append(StatusFrame{words.at(i), wide});
        if (wide)
            ++i;
    }
    return frames;
}

QVector<QVector<StatusSlot>> makeByFrame()
{
    const QVector<StatusFrame> &frames = statusFrames();
    QVector<QVector<StatusSlot>> byFrame(frames.size());
    for (int i = 0; i < frames.size(); ++i) {
        const StatusFrame &frame = frames.at(i);
        for (const StatusBit &row : StatusBits) {
            // A wide frame's value holds its first word in the high half.
            if (row.word == frame.address)
                byFrame[i].append(StatusSlot{row.bitNo, row.bit + (frame.wide ? 16 : 0), row.inverted});
            else if (frame.wide && row.word == frame.address + 1)
                byFrame[i].append(StatusSlot{row.bitNo, row.bit, row.inverted});
        }
        std::stable_sort(byFrame[i].begin(), byFrame[i].end(),
                         [](const StatusSlot &a, const StatusSlot &b) { return a.position < b.position; });
    }
    return byFrame;
}

} // namespace

const StatusBit *statusBit(int bitNo)
{
    for (const StatusBit &row : StatusBits) {
        if (row.bitNo == bitNo)
            return &row;
    }
    return nullptr;
}

const StatusBit *bitWriteTarget(int bitNo)
{
    const StatusBit *row = statusBit(bitNo);
    return row && row->writable ? row : nullptr;
}

const QVector<StatusFrame> &statusFrames()
{
    static const QVector<StatusFrame> frames = makeFrames();
    return frames;
}

const QVector<StatusSlot> &statusSlots(int frameIndex)
{
    static const QVector<QVector<StatusSlot>> byFrame = makeByFrame();
    static const QVector<StatusSlot> none;
    return frameIndex >= 0 && frameIndex < byFrame.size() ? byFrame.at(frameIndex) : none;
}

} // namespace Protocol
