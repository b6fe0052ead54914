// VRLCommitResultsFuzzTarget.cpp
//
// Commit answers through to the records and files they change: a few local changes are recorded
// (new, edited, deleted files and a new folder), the answer is decoded, and the results of an "ok"
// answer are applied by the API client to the store and the folder in a temporary directory.
// Whatever the bytes: no crash; every record keeps a path below the observed folder; no content
// of the user's is lost (a conflict moves it aside, never away); nothing appears beside the
// observed folder. Uploads the answer asks for go to a closed port and are cancelled.
#include "VRLFuzzCheck.h"
#include "VRLFuzzSandbox.h"
#include "api/VRLExtendedAPIClient.h"
#include "api/VRLServiceProtocol.h"
#include "auth/VRLAnswerDecoding.h"
#include "auth/VRLAuthorizer.h"
#include "auth/VRLClientCredentials.h"
#include "datamodel/VRLContext.h"
#include "datamodel/VRLFile.h"
#include "gcid/VRLGCIDUtils.h"

#include <QDirIterator>
#include <QFile>

#include <cstdint>

namespace {

struct Local {
    const char* path;
    const char* bytes; // null: a folder, or (for a delete) nothing on disk
    int statusUp;
};
const Local kLocal[] = {
    {"/new.txt", "new here", VRLFileStatusUpPendingUpdateNew},
    {"/edited.txt", "edited here", VRLFileStatusUpPendingUpdate},
    {"/gone.txt", nullptr, VRLFileStatusUpPendingDelete},
    {"/Folder", nullptr, VRLFileStatusUpPendingUpdateNew},
    {"/Folder/inside.txt", "inside", VRLFileStatusUpPendingUpdateNew},
};

struct Client {
    Client() : authorizer(VRLClientCredentials::fromSettings()), client(authorizer) {
        client.setDataModel(vrlFuzzSandbox().model.get());
    }
    VRLAuthorizer authorizer;
    VRLExtendedAPIClient client;
};

void recordLocalChanges(VRLFuzzSandbox& box) {
    for (const Local& item : kLocal) {
        const QString path = box.observed + QString::fromLatin1(item.path);
        if (!item.bytes && item.statusUp != VRLFileStatusUpPendingDelete) QDir().mkpath(path);
        if (item.bytes) {
            QFile file(path);
            VRL_FUZZ_CHECK(file.open(QIODevice::WriteOnly), "cannot write a local file");
            file.write(item.bytes);
        }
    }
    bool done = false;
    box.model->saveDataWithBlock(
        [&](VRLContext& context) {
            for (const Local& item : kLocal) {
                VRLFile* file = VRLFile::fileWithPath(QString::fromLatin1(item.path), context, true);
                const bool folder = !item.bytes && item.statusUp != VRLFileStatusUpPendingDelete;
                file->setIsFolder(folder);
                const QByteArray content = item.bytes ? QByteArray(item.bytes) : QByteArray("old");
                file->setGcid(folder ? VRLGCIDUtils::nilGCID() : QByteArray(20, content.at(0)));
                file->setOldGCID(QByteArray(20, 'o'));
                file->setFileSize(folder ? 0 : content.size());
                file->setFileStatusUp(item.statusUp);
            }
        },
        [&](bool) { done = true; });
    box.waitFor(done);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VRLFuzzSandbox& box = vrlFuzzSandbox();
    static Client api;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(input);
    if (!answer || VRLServiceProtocol::statusFromDictionary(*answer) != VRLAPIStatusOK) return 0;

    recordLocalChanges(box);
    api.client.handleResultsForActions((*answer)["actions"], (*answer)["hash"].toString());
    // The saving queue runs tasks in order: once this one has run, the results have been applied.
    QSet<QString> recorded;
    bool cleared = false;
    box.model->saveDataWithBlock(
        [&](VRLContext& context) {
            auto records = context.fetch(VRLPredicate::all());
            VRL_FUZZ_CHECK(records.ok(), "records cannot be read back");
            for (VRLFile* file : *records) {
                VRL_FUZZ_CHECK(VRLFile::isValidRemotePath(file->remotePath()),
                               "a record with an invalid path");
                if (!file->isDeleted()) context.deleteFile(file);
            }
        },
        [&](bool) { cleared = true; });
    box.waitFor(cleared);
    api.client.cancelAllTransfers();

    QStringList contents;
    QDirIterator it(box.observed, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) contents << QString::fromLatin1(file.readAll());
    }
    for (const Local& item : kLocal)
        if (item.bytes)
            VRL_FUZZ_CHECK(contents.contains(QString::fromLatin1(item.bytes)),
                           "a local file's content was lost");
    VRL_FUZZ_CHECK(box.besideUnchanged(), "an item written beside the folder");
    box.emptyFolder();
    return 0;
}
