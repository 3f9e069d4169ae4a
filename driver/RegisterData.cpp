// The host's reads and writes of values: from the register cache, or queued
// as write requests when the link's write mode asks for it.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "driver/AddressParser.h"
#include "cache/RegisterAccess.h"
#include "protocol/WriteRequests.h"

namespace {
const int QueueWrites = 2;   // ComInfo writeMode that sends writes to the device
}

int Corvalin::getRegisterData(int dataType, const QString &addrText, int stationNo, QByteArray &out, int count)
{
    const int regAddr = Address::parse(dataType, addrText);
    if (regAddr < 0 || !m_comInfo)
        return 0;
    const int station = m_comInfo->multiStation == 0 ? m_comInfo->stationNo : stationNo;

    QMutexLocker cacheLock(&m_cacheLock);
    Cache::readRegisters(m_cache, dataType, station, regAddr, count, out);
    return 1;
}

int Corvalin::setRegisterData(const QString &hostText, int dataType, const QString &addrText, int stationNo,
                              const QByteArray &bytes, int count, int ownerKind, int ownerId)
{
    const int regAddr = Address::parse(dataType, addrText);
    if (regAddr < 0 || !m_comInfo)
        return 0;

    VarInfo var = VarInfo();
    var.ownerKind = ownerKind;
    var.ownerId = ownerId;
    var.isWrite = 1;
    var.variant = m_comInfo->variant;
    var.linkId = m_comInfo->linkId;
    var.hostText = hostText;
    var.addrText = addrText;
    var.dataType = dataType;
    var.regAddr = regAddr;
    var.stationNo = m_comInfo->multiStation != 0 ? stationNo : m_comInfo->stationNo;
    var.count = count;
    var.value = bytes;

    if (m_comInfo->writeMode != QueueWrites) {
        updateRegisterCache(var);
        return 1;
    }
    if (dataType == 0 && !Protocol::bitWriteTarget(regAddr))
        return 1;   // a status bit the device does not let us write

    // No lock is held across the blocks: each append takes the list lock,
    // each cache update the cache lock, never both.
    const QList<VarInfo> blocks = Cache::writeBlocks(var, m_comInfo->blockLen);
    int size = 0;
    for (const VarInfo &block : blocks) {
        size = addListWriteVar(block, 0);
        // While the link is failing the write may wait long: show it at once.
        if (m_lastFailed)
            updateRegisterCache(block);
    }
    return size;
}
