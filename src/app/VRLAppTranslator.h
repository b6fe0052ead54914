// VRLAppTranslator.h
//
// The app's own string table for keys that are not English text ("VRLAppTitle" → "Vorel").
// Everything else falls through to the English key itself or to installed translations.
// Thread: installed on the main thread; Qt may consult it from any thread.
#pragma once

#include <QTranslator>

class VRLAppTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};
