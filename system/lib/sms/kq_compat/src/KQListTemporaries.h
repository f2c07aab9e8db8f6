// The list files' temporaries: each rewrite writes a temporary file of its own beside the
// destination and renames it onto the destination; a process that ends between the two
// leaves its temporary behind, and the next maintain call of the list removes it.
#pragma once

#include <string>

namespace kq {

// One failed step of a rewrite: the system's reason and the full account of the step.
struct WriteFailure {
    std::string reason, info;
};

// The path without its last component; "/" for a file at the root, empty when the path has no
// directory part.
std::string directoryOf(const std::string& path);

// Writes content to a new temporary file ".<name>.XXXXXX" beside path (mode 0644, held under
// an exclusive flock until it is closed) and renames it onto path. On any failure the
// temporary file is removed, path keeps its old content and failed says why.
bool replaceFile(const std::string& path, const std::string& content, WriteFailure& failed);

// Removes the temporaries of path that rewrites left behind: regular files of that name
// pattern in path's directory that no writer holds. Links, directories and other kinds of
// file of that name are left alone, and no link is followed. Failures are silent: a
// temporary that cannot be removed now is tried again at the next call.
void removeStaleTemporaries(const std::string& path);

}  // namespace kq
