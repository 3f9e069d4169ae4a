#include "WriteTarget.h"

#include "ValueCodec.h"
#include "VarFile.h"

QString writeTargetProblem(const QString &name, int dataType, int regAddr, int count)
{
    if (dataType == 0 && !isWritableBit(regAddr))
        return QString("bit %1 (\"%2\") cannot be written; bits 12, 25, 28, 29, 30 and 31 can").arg(regAddr).arg(name);
    // A write goes to the variable's address: of several values it would
    // set the first and leave the others as they were.
    const int values = dataType == 0 ? count : count / unitsPerValue(dataType);
    if (values > 1)
        return QString("\"%1\" holds %2 values and a write sets one; give the value to write an entry of its own in "
                       "the variables file")
            .arg(name)
            .arg(values);
    return QString();
}
