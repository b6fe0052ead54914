// VRLError.h
//
// The one error value of the system: domain, code, description and a user-info map. Background
// work reports failures with it through its failure handler; nothing throws across a boundary.
// A default-constructed error is "empty" (a failure handler may receive one after a token refresh).
#pragma once

#include <QString>
#include <QVariantMap>

struct VRLError {
    QString domain;
    qint64 code = 0;
    QString description;
    QVariantMap userInfo;

    VRLError() = default;
    VRLError(QString domain, qint64 code, QString description, QVariantMap userInfo = {})
        : domain(std::move(domain)), code(code), description(std::move(description)),
          userInfo(std::move(userInfo)) {}

    bool isEmpty() const { return domain.isEmpty(); }
    explicit operator bool() const { return !isEmpty(); }

    // "Error Domain=<domain> Code=<code> "<description>"": the form log lines show.
    QString toString() const {
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(description);
    }
};
