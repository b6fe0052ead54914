// VRLLocalization.h
//
// User-visible texts are looked up with their English text as key, through Qt's translator.
// `table` is the translation context ("Localizable" unless a caller names another, e.g. "Errors").
// Thread: any.
#pragma once

#include <QCoreApplication>
#include <QString>

inline QString VRLLocalizedString(const char* englishText, const char* table = "Localizable") {
    return QCoreApplication::translate(table, englishText);
}
