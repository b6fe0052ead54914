// VRLDataModel+ServerList.cpp
//
// Server list reconciliation. Placeholder until the sync work lands: the entries are not applied,
// but the completion still runs after a (empty) write task so that callers keep their order.
// Thread: saving queue; completion on the main thread.
#include "datamodel/VRLDataModel.h"

#include "platform/VRLLog.h"

void VRLDataModel::updateFilesFromList(const std::vector<VRLJSONValue>& entries, Completion completion) {
    VRLLog("Server list reconciliation is not available yet; %lld entries not applied",
           static_cast<long long>(entries.size()));
    saveDataWithBlock({}, std::move(completion));
}
