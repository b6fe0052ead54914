// VRLHexExtensions.cpp
//
// Hex text of bytes and its decoding. Thread: any.
#include "gcid/VRLHexExtensions.h"

namespace {

int nibbleValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return 0;
}

} // namespace

QString vrlHexString(const QByteArray& data) {
    static const char digits[] = "0123456789ABCDEF";
    // Two characters per byte, every one of them written by the loop below before the text is
    // returned.
    QString text(data.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : data) {
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QLatin1Char(digits[b >> 4]);
        *out++ = QLatin1Char(digits[b & 0xF]);
    }
    return text;
}

QByteArray vrlDataWithHexBytes(const QString& text) {
    const qsizetype length = text.size();
    // Half the text length, rounded up: 40 characters give 20 bytes, 3 give 2.
    QByteArray data((length + 1) / 2, Qt::Uninitialized);
    qsizetype in = 0;
    qsizetype out = 0;
    // With an odd length the first character alone makes the first byte: "ABC" gives 2 bytes, 0x0A
    // then 0xBC.
    if (length % 2 == 1) data[out++] = static_cast<char>(nibbleValue(text.at(in++)));
    for (; in < length; in += 2)
        data[out++] = static_cast<char>(nibbleValue(text.at(in)) * 16 + nibbleValue(text.at(in + 1)));
    return data;
}
