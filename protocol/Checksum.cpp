#include "protocol/Checksum.h"

namespace Protocol {

int checksum(const QByteArray &bytes, int count)
{
    // The count is a 16-bit quantity on this protocol; a wider value wraps.
    int n = quint16(count);
    if (n > bytes.size())
        n = bytes.size();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    int sum = 0;
    for (int i = 0; i < n; ++i)
        sum += data[i];
    return sum;
}

} // namespace Protocol
