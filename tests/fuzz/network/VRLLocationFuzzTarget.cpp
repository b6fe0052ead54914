// VRLLocationFuzzTarget.cpp
//
// "Location" resolution and the redirect rules. The input's first line is the address that
// answered, the rest the "Location" value. Whatever the bytes: no crash; a resolved target is an
// http(s) address with a host and no user information; no credentials ever go to another origin
// and nothing ever goes from https to http.
#include "VRLFuzzCheck.h"
#include "transport/VRLRedirectPolicy.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QUrl current(
        QString::fromUtf8(newline < 0 ? QByteArray("https://api.vorel.test/api/0/x") : input.left(newline)));
    const QString location = QString::fromLatin1(newline < 0 ? input : input.mid(newline + 1));

    const VRLResult<QUrl> target = VRLRedirectPolicy::resolveLocation(current, location);
    if (!target) {
        VRL_FUZZ_CHECK(target.error().code == 13, "refusal without its code");
        return 0;
    }
    const QString scheme = target->scheme();
    VRL_FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"), "not a web address");
    VRL_FUZZ_CHECK(!target->host().isEmpty(), "no host");
    VRL_FUZZ_CHECK(target->userInfo().isEmpty(), "user information kept");
    VRL_FUZZ_CHECK(VRLRedirectPolicy::sameOrigin(*target, *target), "origin differs from itself");

    const bool withCredentials = VRLRedirectPolicy::check(current, *target, true).isEmpty();
    const bool without = VRLRedirectPolicy::check(current, *target, false).isEmpty();
    if (withCredentials) VRL_FUZZ_CHECK(VRLRedirectPolicy::sameOrigin(current, *target), "credentials leave");
    if (withCredentials) VRL_FUZZ_CHECK(without, "credentials allow more than their absence");
    if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        VRL_FUZZ_CHECK(!without || scheme == QLatin1String("https"), "https left for http");
    return 0;
}
