// VRLDirectoryLocations.h
//
// Finding (and creating) the per-user standard directories: caches, application data, desktop.
// On Linux they are the XDG directories ($XDG_CACHE_HOME, $XDG_DATA_HOME, the XDG desktop folder).
// Thread: any.
#pragma once

#include "platform/VRLError.h"

#include <QString>

// The kinds and the domain keep the numbers the stored errors have always carried.
enum class VRLSearchPathDirectory { Desktop = 12, Caches = 13, ApplicationSupport = 14 };
enum class VRLSearchPathDomain { User = 1 };

inline constexpr const char* vrlDirectoryLocationDomain = "DirectoryLocationDomain";
inline constexpr const char* vrlBundleIdentifier = "org.vorel.agent";

// The directory of `kind` in `domain` with `appendComponent` (may be empty, may hold slashes)
// appended, created with its missing parents. Null on failure, with `error` (when given) set to a
// "DirectoryLocationDomain" error (code 0: no such kind; code 1: a non-directory is in the way)
// or to the file system's own error; cleared on success. The agent's own folder (a component
// starting with "org.vorel.agent") and those inside it are created private to the user (0700).
QString findOrCreateDirectory(VRLSearchPathDirectory kind, VRLSearchPathDomain domain,
                              const QString& appendComponent, VRLError* error = nullptr);

// Creates `path` with its missing parents (`mode` less the umask); an empty error on success,
// else the operating system's reason naming the folder that could not be made.
VRLError vrlCreateDirectory(const QString& path, unsigned mode = 0777);

// $XDG_DATA_HOME/org.vorel.agent, created if missing; null (logged) on failure.
QString applicationSupportDirectory();
