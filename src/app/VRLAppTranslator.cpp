// VRLAppTranslator.cpp
//
// Thread: any.
#include "VRLAppTranslator.h"

#include <cstring>

// Answers only when context is "Localizable" and source is "VRLAppTitle". Null arguments or any
// other pair return an empty string, so Qt falls through to other translators.
QString VRLAppTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    if (context && sourceText && std::strcmp(context, "Localizable") == 0 &&
        std::strcmp(sourceText, "VRLAppTitle") == 0)
        return QStringLiteral("Vorel");
    return {};
}
