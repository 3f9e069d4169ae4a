#include "varlist/VarLists.h"

#include "corvalin/CorvalinApi.h"
#include "driver/AddressParser.h"

namespace VarList {

namespace {

// Same register block: a later write to it replaces a pending one.
bool sameWriteTarget(const VarInfo &a, const VarInfo &b)
{
    return a.stationNo == b.stationNo && a.dataType == b.dataType && a.regAddr == b.regAddr && a.count == b.count;
}

// Same one-shot block for the same requester: the pending entry already
// answers it, and the requester's completion is reported by owner.
bool sameOnceRead(const VarInfo &a, const VarInfo &b)
{
    return a.ownerKind == b.ownerKind && a.ownerId == b.ownerId && a.stationNo == b.stationNo
        && a.dataType == b.dataType && a.regAddr == b.regAddr && a.count == b.count;
}

bool coversBlock(const QList<VarInfo> &onceList, const VarInfo &block)
{
    for (int i = 0; i < onceList.size(); ++i) {
        if (sameOnceRead(onceList.at(i), block))
            return true;
    }
    return false;
}

// Addresses wrap like the 32-bit registers they name instead of overflowing.
int blockAddr(int start, int index, int step)
{
    return int(unsigned(start) + unsigned(index) * unsigned(step));
}

// How a one-shot request splits: blocks of step units from start, the last
// one shorter when the length is not a multiple of the step.
struct OnceBlocks
{
    int start;
    int step;
    int number;
    int lastLength;
};

OnceBlocks onceBlocks(const VarInfo &var, int parsedAddr, int blockLen)
{
    OnceBlocks blocks;
    const int length = var.count;
    switch (var.dataType) {
    case TypeInt16:
    case TypeInt16W:
        blocks.start = parsedAddr;
        blocks.step = 1;
        break;
    case TypeInt32:
    case TypeInt32W:
    case TypeFloat:
        blocks.start = parsedAddr;
        blocks.step = 2;
        break;
    default:
        // Bit blocks start where the caller put them; the text only names
        // the bit area. Without a usable block size the request stays whole.
        blocks.start = var.regAddr;
        blocks.step = blockLen > 0 ? blockLen : length;
        break;
    }
    if (length == 0) { // also the whole-request step of 0: nothing to divide
        blocks.number = 0;
        blocks.lastLength = 0;
        return blocks;
    }
    // Division truncates toward zero, negative lengths included: a length of
    // -1 in steps of 2 is one block of length -1, and -5 in steps of 4 none.
    const int rest = length % blocks.step;
    blocks.number = length / blocks.step + (rest ? 1 : 0);
    blocks.lastLength = rest ? rest : blocks.step;
    return blocks;
}

} // namespace

int appendRead(ReadList &readList, const VarInfo &var)
{
    readList.append(var);
    return readList.size();
}

int queueWrite(QList<VarInfo> &writeList, const VarInfo &var, int mode, bool *taken)
{
    bool appended = true;
    if (mode == 1 || writeList.size() < 2) {
        writeList.append(var);
    } else {
        // The head is what the scheduler serves next: never rewrite it.
        for (int i = 1; i < writeList.size(); ++i) {
            if (sameWriteTarget(writeList.at(i), var)) {
                writeList[i] = var;
                if (taken)
                    *taken = true;
                return writeList.size();
            }
        }
        appended = writeList.size() < Limit;
        if (appended)
            writeList.append(var);
    }
    if (taken)
        *taken = appended;
    return writeList.size();
}

int appendOnce(QList<VarInfo> &onceList, const VarInfo &var)
{
    onceList.append(var);
    return onceList.size();
}

bool prepareOnceRead(VarInfo &var, const ComInfo &com, int *parsedAddr)
{
    const int parsed = Address::parse(var.dataType, var.addrText);
    if (parsed < 0)
        return false;
    var.aux1 = 0;
    var.aux2 = 0;
    if (com.multiStation == 0)
        var.stationNo = com.stationNo;
    if (parsedAddr)
        *parsedAddr = parsed;
    return true;
}

int queueOnceRead(QList<VarInfo> &onceList, VarInfo &var, int parsedAddr, int blockLen)
{
    const OnceBlocks blocks = onceBlocks(var, parsedAddr, blockLen);
    for (int i = 0; i < blocks.number; ++i) {
        // A full list takes no more blocks (an empty one always takes one).
        if (onceList.size() >= Limit)
            break;
        var.regAddr = blockAddr(blocks.start, i, blocks.step);
        var.count = i == blocks.number - 1 ? blocks.lastLength : blocks.step;
        if (onceList.isEmpty() || !coversBlock(onceList, var))
            onceList.append(var);
    }
    // The caller's record shows the last block, also when blocks were dropped.
    if (blocks.number > 0) {
        var.regAddr = blockAddr(blocks.start, blocks.number - 1, blocks.step);
        var.count = blocks.lastLength;
    }
    return onceList.size();
}

} // namespace VarList
