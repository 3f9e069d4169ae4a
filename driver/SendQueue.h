// The prepared frames of the request now being worked on. Each frame lives in
// a record of its own that the queue keeps for the next requests, so the head
// pointer handed to the host stays valid until that frame is removed (and
// after), and a request is prepared without an allocation once the records
// and their byte arrays exist. Touched only by the poll thread.
#ifndef CORVALIN_SENDQUEUE_H
#define CORVALIN_SENDQUEUE_H

#include <memory>
#include <vector>

#include "corvalin/HostRecords.h"

class SendQueue
{
public:
    SendQueue() : m_head(0), m_size(0) {}
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    void append(const FrameInfo &frame) { appendRecord() = frame; }
    // A record at the end of the queue for the caller to fill in whole; it
    // still holds what an earlier frame left in it.
    FrameInfo &appendRecord()
    {
        const size_t at = size_t(m_head + m_size);
        if (at == m_records.size())
            m_records.push_back(std::unique_ptr<FrameInfo>(new FrameInfo()));
        ++m_size;
        return *m_records[at];
    }
    // Takes back the last record appended, when it could not be filled.
    void dropLast()
    {
        if (m_size > 0 && --m_size == 0)
            m_head = 0;
    }
    FrameInfo *head() const { return m_size == 0 ? nullptr : m_records[size_t(m_head)].get(); }
    void removeHead()
    {
        if (m_size == 0)
            return;
        --m_size;
        m_head = m_size == 0 ? 0 : m_head + 1;
    }
    void clear()
    {
        m_head = 0;
        m_size = 0;
    }
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const FrameInfo &at(int i) const { return *m_records[size_t(m_head + i)]; }

private:
    std::vector<std::unique_ptr<FrameInfo>> m_records;
    int m_head; // the records before it were removed; reused once the queue is empty
    int m_size;
};

#endif
