// VRLPathEvent.cpp
//
// The event value and its description. Thread: any.
#include "pathwatch/VRLPathEvent.h"

VRLPathEvent::VRLPathEvent(quint64 eventID, QDateTime eventDate, QString eventPath, quint32 eventFlag)
    : eventID(eventID), eventDate(std::move(eventDate)), eventPath(std::move(eventPath)),
      eventFlag(eventFlag) {}

VRLPathEvent VRLPathEvent::eventWithEventID(quint64 eventID, const QDateTime& eventDate,
                                            const QString& eventPath, quint32 eventFlag) {
    QString path = eventPath;
    // Exactly one slash is removed: "/a/b/" becomes "/a/b" and "/a//" becomes "/a/"; the
    // single-character "/" is kept.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return VRLPathEvent(eventID, eventDate, path, eventFlag);
}

QString VRLPathEvent::description() const {
    return QStringLiteral("<VRLPathEvent { eventID = %1, eventPath = %2, eventFlag = %3 } >")
        .arg(eventID)
        .arg(eventPath)
        .arg(eventFlag);
}
