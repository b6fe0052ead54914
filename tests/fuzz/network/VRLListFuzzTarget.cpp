// VRLListFuzzTarget.cpp
//
// A list answer through to the records it would create: the answer is decoded and its entries
// checked as the client does it, then applied by the data model to a store and an observed folder
// in a temporary directory. Whatever the bytes: no crash; every record made has a path that stays
// below the observed folder; every file written there has a record; nothing appears beside the
// observed folder. The store and the folder are emptied before the next input.
#include "VRLFuzzCheck.h"
#include "VRLFuzzSandbox.h"
#include "api/VRLExtendedAPIClient.h"
#include "auth/VRLAnswerDecoding.h"
#include "datamodel/VRLContext.h"
#include "datamodel/VRLDataModel.h"
#include "datamodel/VRLFile.h"

#include <QDirIterator>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VRLFuzzSandbox& box = vrlFuzzSandbox();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(input);
    if (!answer) return 0;

    std::vector<VRLJSONValue> entries;
    bool listed = false;
    VRLExtendedAPIClient::parseList(
        *answer,
        [&](VRLAPIStatus status, const QString&, const std::vector<VRLJSONValue>& given) {
            VRL_FUZZ_CHECK(!listed, "two answers for one list");
            listed = true;
            VRL_FUZZ_CHECK(status == VRLAPIStatusOK || given.empty(), "entries without an ok status");
            entries = given;
        },
        [&](const VRLError&) {
            VRL_FUZZ_CHECK(!listed, "two answers for one list");
            listed = true;
        });
    VRL_FUZZ_CHECK(listed, "a list answer without any outcome");
    if (entries.empty()) return 0;

    bool applied = false;
    box.model->updateFilesFromList(entries, [&](bool) { applied = true; });
    box.waitFor(applied);

    QSet<QString> recorded;
    bool cleared = false;
    box.model->saveDataWithBlock(
        [&](VRLContext& context) {
            auto records = context.fetch(VRLPredicate::all());
            VRL_FUZZ_CHECK(records.ok(), "records cannot be read back");
            for (VRLFile* file : *records) {
                VRL_FUZZ_CHECK(VRLFile::isValidRemotePath(file->remotePath()),
                               "a record with an invalid path");
                recorded.insert(file->remotePath());
            }
            for (VRLFile* file : *records)
                if (!file->isDeleted()) context.deleteFile(file);
        },
        [&](bool) { cleared = true; });
    box.waitFor(cleared);

    QDirIterator it(box.observed, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(box.observed.size());
        VRL_FUZZ_CHECK(recorded.contains(path), "an item written that no record knows");
    }
    VRL_FUZZ_CHECK(box.besideUnchanged(), "an item written beside the folder");
    box.emptyFolder();
    return 0;
}
