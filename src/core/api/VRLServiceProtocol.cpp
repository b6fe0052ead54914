// VRLServiceProtocol.cpp
//
// Thread: any.
#include "api/VRLServiceProtocol.h"

#include <QHash>
#include <QUrl>

namespace VRLServiceProtocol {

VRLAPIStatus statusFromDictionary(const VRLJSONValue& answer) {
    // Built once; a function-local static is safe against a concurrent first use.
    static const QHash<QByteArray, VRLAPIStatus> table{
        {"ok", VRLAPIStatusOK},
        {"error", VRLAPIStatusError},
        {"nochange", VRLAPIStatusNoChange},
        {"uploadneeded", VRLAPIStatusUploadNeeded},
        {"oldgcidmismatch", VRLAPIStatusOldGCIDMismatch},
        {"updateneeded", VRLAPIStatusUpdateNeeded},
    };
    const VRLJSONValue status = answer["status"];
    if (!status.isString()) return VRLAPIStatusError;
    return table.value(status.utf8().toByteArray(), VRLAPIStatusError);
}

VRLError serverError(qint64 code) {
    // The description the service's errors have always shown in logs when they carry no user info.
    return VRLError(vrlServerErrorDomain, code,
                    QStringLiteral("The operation couldn’t be completed. (%1 error %2.)")
                        .arg(vrlServerErrorDomain)
                        .arg(code));
}

QString queryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace VRLServiceProtocol
