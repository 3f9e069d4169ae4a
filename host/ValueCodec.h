// Values at the driver's interface: the little-endian bytes of the register
// cache, turned into numbers for display and made from the text of --write.
#ifndef CORVALIN_HOST_VALUECODEC_H
#define CORVALIN_HOST_VALUECODEC_H

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

struct EncodedValue
{
    bool ok = false;
    QString error;
    QByteArray bytes; // in cache order: 1 byte a bit, 2 a 16-bit, 4 a 32-bit or float value
    int count = 0;    // units for SetRegisterData: 1 bit / 1 register / 2 registers
};

// Bits a write can change; the device takes masked writes for these only.
bool isWritableBit(int bitNumber);

// The bytes for one value of the type, from text such as "1", "-5", "0x1F", "12.5".
EncodedValue encodeValue(int dataType, const QString &text);

// The values held by bytes that GetRegisterData filled for `count` units.
QList<double> decodeValues(int dataType, const QByteArray &bytes, int count);

// Bytes GetRegisterData writes for `count` units of the type.
int byteLength(int dataType, int count);

// One value as text and as JSON: integers plainly, floats in the shortest form
// that gives back the same single-precision number.
QString valueText(int dataType, double value);
QJsonValue valueJson(int dataType, double value);

// The values of one variable: one value plainly, several as a list / joined
// by ", "; none as null / "-".
QJsonValue valuesJson(int dataType, const QList<double> &values);
QString valuesText(int dataType, const QList<double> &values);

#endif
