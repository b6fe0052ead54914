// VRLDataModel+Downloads.cpp
//
// Pending downloads. Placeholder until the sync work lands: nothing is started.
// Thread: saving and reading queues.
#include "datamodel/VRLDataModel.h"

#include "platform/VRLLog.h"

void VRLDataModel::resetPendingDownloads() {
    saveDataWithBlock({});
}

void VRLDataModel::handlePendingDownloads() {}

void VRLDataModel::downloadFile(const QString& remotePath) {
    VRLLog("Not starting download for file with path '%s'", remotePath);
}
