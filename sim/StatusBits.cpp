#include "StatusBits.h"

namespace Device {

namespace {

// The status word S is D words 0x7095 (high half) and 0x7096 (low half);
// the single-bit groups sit in the low bits of 0x7098..0x709E.
const StatusBitSite Sites[] = {
    {2, 0x7098, 2, false},  {12, 0x709A, 4, true},  {16, 0x709C, 0, false}, {24, 0x709E, 0, false},
    {25, 0x7095, 0, true},  {28, 0x7095, 3, true},  {29, 0x7095, 4, true},  {30, 0x7095, 5, true},
    {31, 0x7095, 6, true},  {36, 0x7096, 3, false}, {37, 0x7096, 4, false}, {38, 0x7096, 5, false},
    {39, 0x7096, 6, false},
};

} // namespace

const StatusBitSite *statusBitSite(int bitNo)
{
    for (const StatusBitSite &site : Sites) {
        if (site.bitNo == bitNo)
            return &site;
    }
    return nullptr;
}

const StatusBitSite *statusBitSites(int *n)
{
    *n = int(sizeof Sites / sizeof Sites[0]);
    return Sites;
}

} // namespace Device
