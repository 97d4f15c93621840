#pragma once

#include "foundation/ErrorCode.h"

#include <string>

namespace Tarvoline::Zelk {

// Makes `folder` and every folder between `base` and it (mode 0700 for new ones), walking down
// from `base` one name at a time with openat and O_NOFOLLOW, so that nothing is created or
// written through a symbolic link standing in place of one of them. Such a link (or any other
// file in a folder's place) is refused: the error line "Refusing data folder {}: a symbolic link
// stands in its place" (or "... is not a folder") names it and the result is GeneralFailure.
// `base` itself is taken as it is (it may be a link the user made); `folder` must be `base` or
// lie below it. create false: nothing is made; a missing folder ends the walk with success.
ErrorCode ensureDataFolder(const std::string& base, const std::string& folder, bool create = true);

// The same check for a path that may not exist yet: success when nothing or a real folder is
// there, else the refusal above.
ErrorCode refuseLinkInPlaceOfFolder(const std::string& path);

// The base below which the suite keeps its data folders: $XDG_DATA_HOME (else ~/.local/share).
std::string dataFoldersBase();

}  // namespace Tarvoline::Zelk
