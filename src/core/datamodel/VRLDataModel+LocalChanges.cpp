// VRLDataModel+LocalChanges.cpp
//
// Local change detection. The folder comparison is a placeholder until the watcher work lands (its
// completion still runs in order); handlePendingActions is complete.
// Thread: saving queue; completions on the main thread.
#include "datamodel/VRLDataModel.h"

#include "platform/VRLLog.h"

void VRLDataModel::compareFolderContents(const std::vector<VRLListingEntry>& listing,
                                         const QString& relativePath, bool createModelIfNeeded,
                                         Completion completion) {
    Q_UNUSED(listing);
    Q_UNUSED(createModelIfNeeded);
    VRLLog("Folder comparison is not available yet; '%s' not compared", relativePath);
    saveDataWithBlock({}, std::move(completion));
}

void VRLDataModel::handlePendingActions(PendingActionsHandler handler) {
    saveDataWithBlock([handler = std::move(handler)](VRLContext& context) {
        const auto newFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdateNew, context);
        const auto updatedFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdate, context);
        const auto deletedFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingDelete, context);
        if (handler) handler(newFiles, updatedFiles, deletedFiles);
    });
}
