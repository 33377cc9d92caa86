#pragma once

// Removing a whole tree of files the bridge made or replaced (a work directory, an old
// application bundle), however deep it nests and however long its paths grow.

#include <filesystem>

namespace mevaro {

// Removes `path` and, when it is a directory, everything below it. The walk goes through
// descriptors, one directory at a time, by the names readdir gives: no full path is ever
// formed, so trees whose paths exceed PATH_MAX go as well, and no link is followed (a link
// is removed as a link, the top one included). Directories are made writable and searchable
// for their owner first, since a bundle may hold read-only folders. Nothing on another file
// system than `path` is touched: a mount that could not be detached stays with the folders
// that hold it. The walk keeps two descriptors open at any depth and climbs back through
// "..", checking that it returns to the very directory it came from; when the tree is moved
// under it, it stops. Returns true when nothing is left at `path` (also when nothing was
// there); failures are otherwise ignored.
bool removeTree(const std::filesystem::path& path);

}  // namespace mevaro
