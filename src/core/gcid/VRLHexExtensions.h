// VRLHexExtensions.h
//
// The hexadecimal text form of bytes (upper case, high nibble first) and its lenient decoding,
// used for GCIDs, CIDs and path hashes.
// Thread: any; no shared state.
#pragma once

#include <QByteArray>
#include <QString>

// For every byte the upper-case digits of its high and low nibble; empty data gives "".
QString vrlHexString(const QByteArray& data);

// Decodes hex text. An odd-length text is read as if it had a leading "0"; any character that is
// not a hex digit (including non-ASCII characters) counts as 0, so decoding never fails.
// The empty text gives empty (not null) data.
QByteArray vrlDataWithHexBytes(const QString& text);
