// The prepared frames of the request now being worked on. Each frame is a
// separate allocation, so the head pointer handed to the host stays valid
// until that frame is removed. Touched only by the poll thread.
#ifndef CORVALIN_SENDQUEUE_H
#define CORVALIN_SENDQUEUE_H

#include "corvalin/HostRecords.h"

class SendQueue
{
public:
    SendQueue() {}
    ~SendQueue() { clear(); }
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    void append(const FrameInfo &frame) { m_frames.append(new FrameInfo(frame)); }
    FrameInfo *head() const { return m_frames.isEmpty() ? nullptr : m_frames.first(); }
    void removeHead()
    {
        if (!m_frames.isEmpty())
            delete m_frames.takeFirst();
    }
    void clear()
    {
        while (!m_frames.isEmpty())
            delete m_frames.takeFirst();
    }
    int size() const { return m_frames.size(); }
    bool isEmpty() const { return m_frames.isEmpty(); }
    const FrameInfo &at(int i) const { return *m_frames.at(i); }

private:
    QList<FrameInfo *> m_frames;
};

#endif
