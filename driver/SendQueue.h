// The prepared frames of the request now being worked on. Each frame lives in
// a record of its own that the queue keeps for the next requests, so the head
// pointer handed to the host stays valid until that frame is removed (and
// after), and a request is prepared without an allocation once the records
// and their byte arrays exist. Touched only by the poll thread.
//
// The host may write into the record it is handed. Beside each record the
// queue keeps the driver's own copy of the words that were built: the reply
// to a frame is judged and decoded from that copy, so what the host writes
// changes nothing but what it sends.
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
    // still holds what an earlier frame (or the host) left in it. The frames
    // are the host's to see once keepOwnCopies has taken them.
    FrameInfo &appendRecord()
    {
        const size_t at = size_t(m_head + m_size);
        if (at == m_records.size())
            m_records.push_back(std::unique_ptr<Record>(new Record()));
        ++m_size;
        return m_records[at]->shown;
    }
    // The driver's copies of the frames now queued, taken from the records
    // just filled, before the host sees them. A copy holds every word of its
    // record but the frame bytes, the texts and the value, which judge and
    // decode nothing: taking it costs no allocation and no reference count.
    void keepOwnCopies()
    {
        for (int i = 0; i < m_size; ++i) {
            Record &r = *m_records[size_t(m_head + i)];
            copyWords(r.shown, r.own);
        }
    }
    // Takes back the last record appended, when it could not be filled.
    void dropLast()
    {
        if (m_size > 0 && --m_size == 0)
            m_head = 0;
    }
    // The head record, as handed to the host.
    FrameInfo *head() const { return m_size == 0 ? nullptr : &m_records[size_t(m_head)]->shown; }
    // The driver's copy of the head frame (the queue is not empty); like the
    // head record it outlives the frame's removal until the next request.
    const FrameInfo &ownHead() const { return m_records[size_t(m_head)]->own; }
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
    const FrameInfo &at(int i) const { return m_records[size_t(m_head + i)]->shown; }

private:
    static void copyWords(const FrameInfo &from, FrameInfo &to)
    {
        to.frameLen = from.frameLen;
        to.replyLen = from.replyLen;
        to.dataOffset = from.dataOffset;
        to.dataLen = from.dataLen;
        to.var.ownerKind = from.var.ownerKind;
        to.var.ownerId = from.var.ownerId;
        to.var.isWrite = from.var.isWrite;
        to.var.variant = from.var.variant;
        to.var.linkId = from.var.linkId;
        to.var.resultCode = from.var.resultCode;
        to.var.dataType = from.var.dataType;
        to.var.regAddr = from.var.regAddr;
        to.var.stationNo = from.var.stationNo;
        to.var.count = from.var.count;
        to.var.aux1 = from.var.aux1;
        to.var.aux2 = from.var.aux2;
        to.reserved1 = from.reserved1;
        to.reserved2 = from.reserved2;
        to.reserved3 = from.reserved3;
    }

    struct Record
    {
        FrameInfo shown; // first: the host's pointer is the record's
        FrameInfo own;
    };
    std::vector<std::unique_ptr<Record>> m_records;
    int m_head; // the records before it were removed; reused once the queue is empty
    int m_size;
};

#endif
