// The registers the stress test's host threads own, the values they write to
// them, and the record of every value written, so that any value read back
// can be judged: it must be 0 (never written) or one that was written there.
#ifndef CORVALIN_TESTS_STRESSVALUES_H
#define CORVALIN_TESTS_STRESSVALUES_H

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <QByteArray>
#include <QString>

struct StressRegister
{
    int id;
    int station;
    int dataType; // 0 bit, 1 to 5 words
    int regAddr;  // bit number for type 0
    int owner;    // the one host thread that writes it

    QString addrText() const { return dataType == 0 ? QString::number(regAddr) : QString::number(regAddr, 16); }
    int units() const { return dataType == 2 || dataType == 4 || dataType == 5 ? 2 : 1; }
    int bytes() const { return dataType == 0 ? 1 : 2 * units(); }
};

// The writable status bits, one per host thread.
const int StressBits[] = {25, 28, 29, 30, 31, 12};

// Registers of each thread: every word type at four addresses, and one bit,
// spread over two stations; each type in an address range of its own so that
// no two registers share a device word.
inline std::vector<StressRegister> stressRegisters(int threads)
{
    std::vector<StressRegister> regs;
    for (int t = 0; t < threads; ++t) {
        const int station = 1 + t % 2;
        for (int type = 1; type <= 5; ++type) {
            for (int k = 0; k < 4; ++k)
                regs.push_back({int(regs.size()), station, type, 0x1000 * type + 0x20 * t + 2 * k, t});
        }
        regs.push_back({int(regs.size()), station, 0, StressBits[t % 6], t});
    }
    return regs;
}

// The n-th value the owner writes to a register, as the bytes the host hands
// over (cache order). Floats are k + 0.5, which travel exactly as decimal
// parts; words carry the register's id so that a value in the wrong place is
// seen too.
inline QByteArray stressValue(const StressRegister &reg, unsigned n)
{
    QByteArray out;
    switch (reg.dataType) {
    case 0: out.append(char(n & 1)); break;
    case 1:
    case 3: {
        const quint16 v = quint16(((n % 250) + 1) << 8 | (reg.id & 0xFF));
        out.append(char(v & 0xFF)).append(char(v >> 8));
        break;
    }
    case 5: {
        const float f = float(n % 9999 + 1) + 0.5f;
        char b[4];
        std::memcpy(b, &f, 4);
        out = QByteArray(b, 4);
        break;
    }
    default: {
        const quint32 v = quint32(n + 1) << 16 | quint32(reg.id) << 4 | 0xA;
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
        break;
    }
    }
    return out;
}

// Every value written to each register, recorded before it is handed to the
// driver, so that a reader on another thread may already see it.
class WrittenValues
{
public:
    explicit WrittenValues(size_t registers) : m_slots(registers)
    {
        for (auto &slot : m_slots)
            slot.reset(new Slot);
    }

    void record(const StressRegister &reg, const QByteArray &value)
    {
        Slot &s = *m_slots.at(reg.id);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.values.insert(value);
        s.last = value;
    }

    // Zero bytes (never written, or a fresh cache entry) or a written value.
    bool plausible(const StressRegister &reg, const QByteArray &value) const
    {
        if (value == QByteArray(value.size(), '\0'))
            return true;
        if (reg.dataType == 0)
            return value == QByteArray(1, '\1');
        const Slot &s = *m_slots.at(reg.id);
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.values.count(value) != 0;
    }

    QByteArray last(const StressRegister &reg) const
    {
        const Slot &s = *m_slots.at(reg.id);
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.last;
    }

private:
    struct Slot
    {
        mutable std::mutex mutex;
        std::set<QByteArray> values;
        QByteArray last;
    };
    std::vector<std::unique_ptr<Slot>> m_slots;
};

#endif
