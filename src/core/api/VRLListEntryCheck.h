// VRLListEntryCheck.h
//
// Whether a list entry from the service can be applied at all: every member it has is of its
// type and range ("fullPath" a string; "deleted" and "isFolder" booleans; "fileSize" an integer
// from 0; "gcid" 40 hexadecimal characters; "hostId" a small index), and a live file names its
// size and content. An entry that fails is skipped whole: a value read with a default in its
// place would turn a bad size into an empty file written over the user's, or a bad "deleted"
// into a download. Whether the path may be applied is the data model's check.
// Thread: any; stateless.
#pragma once

#include "json/VRLJSONValue.h"

#include <QString>

class VRLListEntryCheck {
public:
    // What is wrong with the entry, or a null string when it can be applied.
    static QString problemWith(const VRLJSONValue& entry);
    // The entry's path as it can be shown in a log line, whatever its type.
    static QString pathForLog(const VRLJSONValue& entry);
};
