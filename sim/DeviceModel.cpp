#include "DeviceModel.h"

#include "DecimalParts.h"
#include "StatusBits.h"
#include "WireFrames.h"

#include <QMutexLocker>
#include <cstring>

namespace Device {

namespace {

const char WriteAck = 'O';

// The status word S: the high half in the first word.
const quint16 StatusWordHigh = 0x7095;

// The store's area of a station's D or W.
int storeArea(int station, Area area)
{
    return (station & 0xFF) * 2 + int(area);
}

int byteAt(const QByteArray &bytes, int i)
{
    return quint8(bytes[i]);
}

quint16 word16At(const QByteArray &bytes, int i)
{
    return quint16(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

quint32 long32At(const QByteArray &bytes, int i)
{
    return quint32(word16At(bytes, i)) << 16 | word16At(bytes, i + 2);
}

void putWord(char *out, quint16 value)
{
    out[0] = char(value >> 8);
    out[1] = char(value & 0xFF);
}

// A read reply: byte 0 = length - 2, the 9 header bytes, the count data words,
// and the sum of bytes 1..L-2 (the reply sum leaves byte 0 out). Written in
// place, so that a reply whose storage is kept needs no allocation.
void readReply(QByteArray *out, const char header[9], const quint16 *data, int count)
{
    const int size = 1 + 9 + 2 * count + 1;
    out->resize(size);
    char *d = out->data();
    d[0] = char(9 + 2 * count); // L - 2
    std::memcpy(d + 1, header, 9);
    for (int i = 0; i < count; ++i)
        putWord(d + 10 + 2 * i, data[i]);
    d[size - 1] = char(byteSum(d, 1, size - 1));
}

void writeAck(QByteArray *out)
{
    out->resize(1);
    out->data()[0] = WriteAck;
}

// Words a variant B request reads or writes from its address on: one or two
// for a read, the registers whose value bytes came for a write (count is in
// registers, units whose bytes are missing are skipped); none for bits, whose
// address is a bit number.
int wordSpanB(int isWrite, int dataType, int count, int valueBytes)
{
    switch (dataType) {
    case 1:
    case 3: return isWrite ? qMin(count, valueBytes / 2) : 1;
    case 2:
    case 4: return isWrite ? qMin(count, valueBytes / 2) : 2;
    case 5: return isWrite ? 2 * qMin(count / 2, valueBytes / 4) : 2;
    default: return 0;
    }
}

} // namespace

Area areaOfType(int dataType)
{
    return (dataType == 3 || dataType == 4) ? AreaW : AreaD;
}

DeviceModel::DeviceModel() : m_logRequests(false) {}

QByteArray DeviceModel::respond(const QByteArray &request)
{
    QByteArray reply;
    respond(request, &reply);
    return reply;
}

void DeviceModel::respond(const QByteArray &request, QByteArray *reply)
{
    QMutexLocker lock(&m_mutex);
    ++m_stats.requests;
    if (m_logRequests)
        m_log.append(request);
    bool answered = false;
    switch (requestKind(request.constData(), request.size())) {
    case FrameA: answered = respondA(request, reply); break;
    case FrameB: answered = respondB(request, reply); break;
    case NotAFrame: ++m_stats.ignored; break;
    }
    if (answered)
        ++m_stats.replies;
    else
        reply->resize(0);
}

bool DeviceModel::respondA(const QByteArray &request, QByteArray *reply)
{
    const quint16 field = word16At(request, 1);
    const int station = (field >> 4) & 0xFF;
    const int command = word16At(request, 3);

    switch (command) {
    case ReadD1:
    case ReadD2:
    case ReadW1:
    case ReadW2: {
        const Area area = (command == ReadW1 || command == ReadW2) ? AreaW : AreaD;
        const quint16 address = word16At(request, 7);
        quint16 data[2];
        int count = 0;
        data[count++] = wordAt(station, area, address);
        if (command == ReadD2 || command == ReadW2)
            data[count++] = wordAt(station, area, quint16(address + 1));
        const quint16 echoField = quint16(station << 4);
        char header[9];
        putWord(header, echoField);
        putWord(header + 2, quint16(command));
        putWord(header + 4, quint16(echoField + 1));
        putWord(header + 6, address);
        header[8] = char(2 * count);
        readReply(reply, header, data, count);
        return true;
    }
    case WriteD1:
    case WriteW1:
        store(station, command == WriteW1 ? AreaW : AreaD, word16At(request, 5), word16At(request, 7));
        ++m_stats.writes;
        writeAck(reply);
        return true;
    case WriteD2:
    case WriteW2: {
        const Area area = command == WriteW2 ? AreaW : AreaD;
        const quint16 address = word16At(request, 5);
        store(station, area, address, word16At(request, 7));
        store(station, area, quint16(address + 1), word16At(request, 9));
        ++m_stats.writes;
        writeAck(reply);
        return true;
    }
    case MaskedWrite: {
        const quint16 address = word16At(request, 5);
        const quint16 value = quint16((wordAt(station, AreaD, address) & word16At(request, 7)) | word16At(request, 9));
        store(station, AreaD, address, value);
        ++m_stats.writes;
        writeAck(reply);
        return true;
    }
    default: break;
    }
    ++m_stats.ignored;
    return false;
}

bool DeviceModel::respondB(const QByteArray &request, QByteArray *reply)
{
    const int isWrite = byteAt(request, 2);
    const int station = byteAt(request, 4);
    const int dataType = word16At(request, 5);
    const quint32 regAddr = long32At(request, 7);
    const quint16 address = quint16(regAddr);
    const int count = word16At(request, 11);

    // The frame carries the whole 32-bit address, and a station's words end
    // at FFFF: a request for a word beyond (at its address, or the last word
    // of its value) is one the device cannot serve, never one for the word
    // its low 16 bits name.
    if (regAddr > 0xFFFF || regAddr + quint32(wordSpanB(isWrite, dataType, count, request.size() - 22)) > 0x10000) {
        ++m_stats.ignored;
        return false;
    }

    if (isWrite == 0 && request.size() == 22) {
        quint16 data[2];
        int words = 0;
        const Area area = areaOfType(dataType);
        switch (dataType) {
        case 0:
            data[words++] = wordAt(station, AreaD, StatusWordHigh);
            data[words++] = wordAt(station, AreaD, StatusWordHigh + 1);
            break;
        case 1:
        case 3: data[words++] = wordAt(station, area, address); break;
        case 2:
        case 4:
        case 5:
            data[words++] = wordAt(station, area, address);
            data[words++] = wordAt(station, area, quint16(address + 1));
            break;
        default: ++m_stats.ignored; return false;
        }
        // Header: link, station, type and the whole address, then the data size.
        char header[9];
        std::memcpy(header, request.constData() + 3, 8);
        header[8] = char(2 * words);
        readReply(reply, header, data, words);
        return true;
    }

    if (isWrite == 1 && dataType >= 0 && dataType <= 5) {
        applyWriteB(station, dataType, address, count, request.mid(21, request.size() - 22));
        ++m_stats.writes;
        if (station == 0)
            return false;
        reply->resize(8);
        char *d = reply->data();
        d[0] = WriteAck;
        std::memcpy(d + 1, request.constData() + 1, 6);
        d[7] = char(byteSum(d, 1, 7));
        return true;
    }

    ++m_stats.ignored;
    return false;
}

// The value bytes come in the host's order (little-endian); a unit whose
// bytes are missing is skipped.
void DeviceModel::applyWriteB(int station, int dataType, quint16 address, int count, const QByteArray &value)
{
    const Area area = areaOfType(dataType);
    switch (dataType) {
    case 0:
        for (int i = 0; i < count && i < value.size(); ++i)
            storeStatusBit(station, int(address) + i, byteAt(value, i) == 1);
        break;
    case 1:
    case 2:
    case 3:
    case 4:
        // count is in registers: a 32-bit value is its low word, then its high word.
        for (int i = 0; i < count && 2 * i + 1 < value.size(); ++i)
            store(station, area, quint16(address + i), quint16(byteAt(value, 2 * i) | byteAt(value, 2 * i + 1) << 8));
        break;
    case 5:
        for (int i = 0; i < count / 2 && 4 * i + 3 < value.size(); ++i) {
            float f;
            const quint32 bits = quint32(byteAt(value, 4 * i)) | quint32(byteAt(value, 4 * i + 1)) << 8
                | quint32(byteAt(value, 4 * i + 2)) << 16 | quint32(byteAt(value, 4 * i + 3)) << 24;
            std::memcpy(&f, &bits, sizeof f);
            const DecimalParts parts = decimalParts(f);
            store(station, area, quint16(address + 2 * i), parts.fraction);
            store(station, area, quint16(address + 2 * i + 1), parts.integer);
        }
        break;
    default: break;
    }
}

quint16 DeviceModel::wordAt(int station, Area area, quint16 address) const
{
    return m_words.word(storeArea(station, area), address);
}

void DeviceModel::store(int station, Area area, quint16 address, quint16 value)
{
    m_words.setWord(storeArea(station, area), address, value);
}

bool DeviceModel::statusBitAt(int station, int bitNo) const
{
    const StatusBitSite *site = statusBitSite(bitNo);
    if (!site)
        return false;
    const bool set = (wordAt(station, AreaD, site->word) >> site->bit) & 1;
    return set != site->inverted;
}

bool DeviceModel::storeStatusBit(int station, int bitNo, bool on)
{
    const StatusBitSite *site = statusBitSite(bitNo);
    if (!site)
        return false;
    const quint16 mask = quint16(1u << site->bit);
    const quint16 old = wordAt(station, AreaD, site->word);
    store(station, AreaD, site->word, (on != site->inverted) ? quint16(old | mask) : quint16(old & ~mask));
    return true;
}

quint16 DeviceModel::word(int station, Area area, quint16 address) const
{
    QMutexLocker lock(&m_mutex);
    return wordAt(station, area, address);
}

void DeviceModel::setWord(int station, Area area, quint16 address, quint16 value)
{
    QMutexLocker lock(&m_mutex);
    store(station, area, address, value);
}

quint16 DeviceModel::value16(int station, int dataType, quint16 address) const
{
    return word(station, areaOfType(dataType), address);
}

void DeviceModel::setValue16(int station, int dataType, quint16 address, quint16 value)
{
    setWord(station, areaOfType(dataType), address, value);
}

quint32 DeviceModel::value32(int station, int dataType, quint16 address) const
{
    QMutexLocker lock(&m_mutex);
    const Area area = areaOfType(dataType);
    return quint32(wordAt(station, area, address)) | quint32(wordAt(station, area, quint16(address + 1))) << 16;
}

void DeviceModel::setValue32(int station, int dataType, quint16 address, quint32 value)
{
    QMutexLocker lock(&m_mutex);
    const Area area = areaOfType(dataType);
    store(station, area, address, quint16(value & 0xFFFF));
    store(station, area, quint16(address + 1), quint16(value >> 16));
}

float DeviceModel::floatValue(int station, quint16 address) const
{
    QMutexLocker lock(&m_mutex);
    return partsValue(wordAt(station, AreaD, address), wordAt(station, AreaD, quint16(address + 1)));
}

void DeviceModel::setFloat(int station, quint16 address, float value)
{
    const DecimalParts parts = decimalParts(value);
    QMutexLocker lock(&m_mutex);
    store(station, AreaD, address, parts.fraction);
    store(station, AreaD, quint16(address + 1), parts.integer);
}

bool DeviceModel::statusBit(int station, int bitNo) const
{
    QMutexLocker lock(&m_mutex);
    return statusBitAt(station, bitNo);
}

bool DeviceModel::setStatusBit(int station, int bitNo, bool on)
{
    QMutexLocker lock(&m_mutex);
    return storeStatusBit(station, bitNo, on);
}

QList<WordEntry> DeviceModel::nonZeroWords() const
{
    return nonZeroWords(WordStore::Areas * 0x10000, nullptr);
}

QList<WordEntry> DeviceModel::nonZeroWords(int first, int *total) const
{
    QMutexLocker lock(&m_mutex);
    if (total)
        *total = m_words.nonZeroCount();
    QList<WordEntry> out;
    if (first <= 0)
        return out;
    m_words.forEachNonZero([&out, first](int area, quint16 address, quint16 value) {
        WordEntry e;
        e.station = area / 2;
        e.area = Area(area % 2);
        e.address = address;
        e.value = value;
        out.append(e);
        return out.size() < first;
    });
    return out;
}

void DeviceModel::clear()
{
    QMutexLocker lock(&m_mutex);
    m_words.clear();
}

DeviceStats DeviceModel::stats() const
{
    QMutexLocker lock(&m_mutex);
    return m_stats;
}

void DeviceModel::resetStats()
{
    QMutexLocker lock(&m_mutex);
    m_stats = DeviceStats();
}

void DeviceModel::setLogRequests(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_logRequests = on;
}

QList<QByteArray> DeviceModel::requestLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void DeviceModel::clearRequestLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

} // namespace Device
