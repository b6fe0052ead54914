// VRLAnswerDecoding.cpp
//
// Thread: any.
#include "auth/VRLAnswerDecoding.h"

#include "json/VRLJSONReader.h"

VRLResult<VRLJSONValue> vrlDecodeAnswer(const QByteArray& body) {
    VRLResult<VRLJSONValue> decoded = VRLJSONReader::parse(body);
    // The reader's failure with an empty error is replaced by a VRLJSONErrorDomain error with code
    // -1. Every other result, success or failure, is returned as it came.
    if (!decoded.ok() && decoded.error().isEmpty()) {
        const QString description = QStringLiteral("The answer has no body to decode");
        return VRLError(QStringLiteral("VRLJSONErrorDomain"), -1, description,
                        {{QStringLiteral("NSLocalizedDescription"), description}});
    }
    return decoded;
}
