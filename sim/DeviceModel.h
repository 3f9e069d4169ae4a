// The simulated PLC: 256 stations, each with a D and a W area of 16-bit
// words, answering the request frames of both protocol variants. The driver's
// tests use it in process; corvalin-sim serves it on a serial line.
#ifndef CORVALIN_SIM_DEVICEMODEL_H
#define CORVALIN_SIM_DEVICEMODEL_H

#include <QByteArray>
#include <QList>
#include <QMutex>

#include "WordStore.h"

namespace Device {

// The two register areas of a station. Data types 1, 2, 5 and the status
// words live in D; types 3 and 4 in W.
enum Area {
    AreaD = 0,
    AreaW = 1
};

// The area a data type addresses (3 and 4: W, anything else: D).
Area areaOfType(int dataType);

struct DeviceStats
{
    quint64 requests = 0; // frames handed to respond()
    quint64 replies = 0;  // frames answered
    quint64 ignored = 0;  // frames left unanswered because they were not valid
    quint64 writes = 0;   // write frames applied (a station-0 variant B write is
                          // applied but not answered)
};

struct WordEntry
{
    int station;
    Area area;
    quint16 address;
    quint16 value;
};

// Every public function is thread-safe. Station numbers are taken modulo 256,
// addresses modulo 65536 (a two-word value at 0xFFFF wraps to 0x0000, as a
// variant A read or write of one does). A variant B frame carries 32-bit
// addresses: one for a word above 0xFFFF goes unanswered.
class DeviceModel
{
public:
    DeviceModel();

    // The reply to one complete request frame; empty means the device stays
    // silent (invalid frame, or a variant B write to station 0).
    QByteArray respond(const QByteArray &request);
    // The same into *reply, reusing its storage when nothing else shares it.
    void respond(const QByteArray &request, QByteArray *reply);

    // Raw words. Unset words read 0.
    quint16 word(int station, Area area, quint16 address) const;
    void setWord(int station, Area area, quint16 address, quint16 value);

    // Values by data type, stored the way the device keeps them. Types 1/3
    // pick the area of 16-bit values, 2/4 that of 32-bit values (low word at
    // address, high word at address + 1).
    quint16 value16(int station, int dataType, quint16 address) const;
    void setValue16(int station, int dataType, quint16 address, quint16 value);
    quint32 value32(int station, int dataType, quint16 address) const;
    void setValue32(int station, int dataType, quint16 address, quint32 value);

    // Floats (type 5, D area) as the two decimal parts F at address and I at
    // address + 1 (see DecimalParts.h). floatValue reads them back the way the
    // line carries them, both parts unsigned (-3.25 is stored as F 25,
    // I 0xFFFD and reads 65533.25).
    float floatValue(int station, quint16 address) const;
    void setFloat(int station, quint16 address, float value);

    // Status bits by the driver's bit numbers (2, 12, 16, 24, 25, 28..31,
    // 36..39), through the device's inverted and plain word bits. An unknown
    // bit reads false and setStatusBit returns false without changing anything.
    bool statusBit(int station, int bitNo) const;
    bool setStatusBit(int station, int bitNo, bool on);

    // Every non-zero word, by station, area and address.
    QList<WordEntry> nonZeroWords() const;
    // The first of them, at most `first`, and into *total how many there
    // are: a view of a device with many words set takes what it shows.
    QList<WordEntry> nonZeroWords(int first, int *total) const;
    void clear(); // all words back to 0 (the counters stay)

    DeviceStats stats() const;
    void resetStats();

    // Optionally keeps a copy of every frame handed to respond().
    void setLogRequests(bool on);
    QList<QByteArray> requestLog() const;
    void clearRequestLog();

private:
    bool respondA(const QByteArray &request, QByteArray *reply);
    bool respondB(const QByteArray &request, QByteArray *reply);
    void applyWriteB(int station, int dataType, quint16 address, int count, const QByteArray &value);

    quint16 wordAt(int station, Area area, quint16 address) const;
    void store(int station, Area area, quint16 address, quint16 value);
    bool statusBitAt(int station, int bitNo) const;
    bool storeStatusBit(int station, int bitNo, bool on);

    mutable QMutex m_mutex;
    WordStore m_words;
    DeviceStats m_stats;
    bool m_logRequests;
    QList<QByteArray> m_log;
};

} // namespace Device

#endif
