#include "WallClock.h"

#include <QDateTime>

QString isoUtc(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toUTC().toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
}
