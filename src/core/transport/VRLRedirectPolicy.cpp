// VRLRedirectPolicy.cpp
//
// Thread: any.
#include "transport/VRLRedirectPolicy.h"

#include "platform/VRLLocalization.h"
#include "transport/VRLHTTPRequestError.h"

namespace VRLRedirectPolicy {

namespace {

int effectivePort(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QString tr(const char* text) {
    return VRLLocalizedString(text, "Errors");
}

} // namespace

VRLResult<QUrl> resolveLocation(const QUrl& current, const QString& location) {
    // Only the first 200 characters of the raw value go into the error text.
    const QString shown = location.left(200);
    const QUrl relative(location.trimmed(), QUrl::TolerantMode);
    if (location.trimmed().isEmpty() || !relative.isValid())
        return VRLHTTPRequestErrors::redirectRefused(shown, tr("the address cannot be read"));
    QUrl target = current.resolved(relative);
    target.setFragment(QString());
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        target.host().isEmpty())
        return VRLHTTPRequestErrors::redirectRefused(shown, tr("it is not a web address"));
    // A user name or password in the target refuses it, even when it is otherwise a valid web
    // address.
    if (!target.userInfo().isEmpty())
        return VRLHTTPRequestErrors::redirectRefused(shown, tr("the address carries a user name"));
    return target;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

VRLError check(const QUrl& current, const QUrl& target, bool carriesCredentials) {
    const QString shown = target.toDisplayString(QUrl::RemoveUserInfo).left(200);
    // Only a move from https to something else is refused here; http to https passes this step.
    if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return VRLHTTPRequestErrors::redirectRefused(shown, tr("it leaves a secure connection"));
    // Without credentials, a redirect to another origin passes. With them, the scheme, the host
    // and the effective port must all match.
    if (carriesCredentials && !sameOrigin(current, target))
        return VRLHTTPRequestErrors::redirectRefused(
            shown, tr("the request carries credentials that only its own server may receive"));
    return {};
}

} // namespace VRLRedirectPolicy
