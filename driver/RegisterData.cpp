// The host's reads and writes of values: from the register cache, or queued
// as write requests when the link's write mode asks for it.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "corvalin/CorvalinApi.h"
#include "driver/AddressParser.h"
#include "cache/RegisterAccess.h"
#include "protocol/WriteRequests.h"
#include "varlist/VarLists.h"

namespace {

const int QueueWrites = 2; // ComInfo writeMode that sends writes to the device

// The first block after block k of a write that would merge into an entry
// behind the head of the write list; blocks when none would. Once the list is
// full only such blocks can still be taken, so the others are not built.
int nextMergingBlock(const QList<VarInfo> &writeList, const VarInfo &whole, int blockLen, int k, int blocks)
{
    int next = blocks;
    for (int i = 1; i < writeList.size(); ++i) {
        const VarInfo &entry = writeList.at(i);
        if (entry.stationNo != whole.stationNo || entry.dataType != whole.dataType)
            continue;
        // Block addresses wrap like the 32-bit addresses they are made of.
        const uint offset = uint(entry.regAddr) - uint(whole.regAddr);
        if (offset % uint(blockLen) != 0)
            continue;
        const uint j = offset / uint(blockLen);
        if (j <= uint(k) || j >= uint(next))
            continue;
        if (entry.count == Cache::writeBlockUnits(whole.count, blockLen, int(j)))
            next = int(j);
    }
    return next;
}

} // namespace

int Corvalin::getRegisterData(int dataType, const QString &addrText, int stationNo, QByteArray &out, int count)
{
    const int regAddr = Address::parse(dataType, addrText);
    const ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (regAddr < 0 || !com || count > Cache::MaxUnits)
        return 0;
    const int station = com->multiStation == 0 ? com->stationNo : stationNo;

    QMutexLocker cacheLock(&m_cacheLock);
    Cache::readRegisters(m_cache, dataType, station, regAddr, count, out);
    return 1;
}

int Corvalin::setRegisterData(const QString &hostText, int dataType, const QString &addrText, int stationNo,
                              const QByteArray &bytes, int count, int ownerKind, int ownerId)
{
    const int regAddr = Address::parse(dataType, addrText);
    const ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (regAddr < 0 || !com || count > Cache::MaxUnits)
        return 0;

    VarInfo var = VarInfo();
    var.ownerKind = ownerKind;
    var.ownerId = ownerId;
    var.isWrite = 1;
    var.variant = com->variant;
    var.linkId = com->linkId;
    var.hostText = hostText;
    var.addrText = addrText;
    var.dataType = dataType;
    var.regAddr = regAddr;
    var.stationNo = com->multiStation != 0 ? stationNo : com->stationNo;
    var.count = count;
    var.value = bytes;

    if (com->writeMode != QueueWrites) {
        updateRegisterCache(var);
        return 1;
    }
    if (dataType == TypeBit && !Protocol::bitWriteTarget(regAddr))
        return 1; // a status bit the device does not let us write
    return queueWriteBlocks(var, com->blockLen);
}

int Corvalin::queueWriteBlocks(const VarInfo &whole, int blockLen)
{
    if (inCallback())
        return 0;
    // No lock is held across the blocks: each append takes the list lock,
    // each cache update the cache lock, never both.
    const int blocks = Cache::writeBlockCount(whole.count, blockLen);
    int size = 0;
    for (int k = 0; k < blocks;) {
        const VarInfo block = Cache::writeBlock(whole, blockLen, k);
        bool taken = false;
        int next = k + 1;
        {
            QMutexLocker listLock(&m_listLock);
            const int n = VarList::queueWrite(m_writeList, block, 0, &taken);
            if (taken)
                size = n;
            else
                next = nextMergingBlock(m_writeList, whole, blockLen, k, blocks);
        }
        // While the link is failing the write may wait long: show it at once.
        // A block the full list dropped is never sent, so the cache keeps
        // what the device holds.
        if (taken && m_lastFailed)
            updateRegisterCache(block);
        k = next;
    }
    return size;
}
