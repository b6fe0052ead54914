// VRLJSONFuzzTarget.cpp
//
// libFuzzer entry for the JSON codec. Whatever the bytes, the reader must neither crash nor read
// outside its buffer, and must either succeed or report an error that points inside the buffer.
// What it reads must be writable, and the writing must read back to an equal value and write to
// the same bytes again; the same holds for the writer's QVariant path.
#include "json/VRLJSON.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void failure(const char* what, const QByteArray& detail = QByteArray()) {
    std::fprintf(stderr, "JSON round trip broken: %s %s\n", what, detail.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const VRLResult<VRLJSONValue> first = VRLJSON::objectFromJSONData(input);
    if (!first.ok()) {
        if (size == 0) {
            if (!first.error().isEmpty()) failure("empty input gave an error");
            return 0;
        }
        const VRLError& error = first.error();
        if (error.description.isEmpty() || !VRLJSON::errorOffset(error) || !VRLJSON::errorLineNumber(error))
            failure("error without message, offset or line");
        if (*VRLJSON::errorOffset(error) > size || *VRLJSON::errorLineNumber(error) < 1)
            failure("error position outside the input");
        return 0;
    }

    const VRLResult<QByteArray> text = VRLJSON::JSONString(first.value());
    if (!text.ok()) failure("decoded value not writable:", text.error().description.toUtf8());
    const VRLResult<VRLJSONValue> second = VRLJSON::objectFromJSONData(text.value());
    if (!second.ok()) failure("writing not readable:", second.error().description.toUtf8());
    if (!(second.value() == first.value())) failure("re-read value differs:", text.value());
    const VRLResult<QByteArray> again = VRLJSON::JSONString(second.value());
    if (!again.ok() || again.value() != text.value()) failure("second writing differs:", text.value());

    const VRLResult<QByteArray> viaVariant = VRLJSON::JSONString(first.value().toVariant());
    if (!viaVariant.ok()) failure("QVariant form not writable:", viaVariant.error().description.toUtf8());
    const VRLResult<VRLJSONValue> third = VRLJSON::objectFromJSONData(viaVariant.value());
    if (!third.ok() || !(third.value() == first.value()))
        failure("QVariant writing differs:", viaVariant.value());
    return 0;
}
