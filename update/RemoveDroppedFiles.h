#pragma once
// Deletes the files a release dropped: the manifest's Remove elements that the check kept (a
// signed manifest's, naming no entry of it), once a replacement step has installed every file.
// A file is deleted only when it is still a copy the manifest names, its MD5 equal to the
// Checksum of one of the Removes of that file (a release lists one for each copy it ever
// shipped; a file the user changed stays), and when it is none of the files the updater keeps
// (kKeptFiles, and nothing under the log folder). That is judged by the file system, not by
// spelling: the file opened is compared by volume and file index with each kept file, and each
// folder on its way with the log folder, so that a short name, a letter the file system folds,
// a hard link or a folder link that reaches one of them is refused like its plain name. The
// file is opened once, with no write or delete sharing, hashed and deleted through that handle:
// the bytes hashed are the bytes deleted. A link is opened as itself, never followed, and never
// deleted. One INFO record for each file removed and one that says why for each file kept (an
// ERROR record when it could not be opened or deleted); a file that is not there is no record.
// The Removes of one file (the full path compared as the duplicate rule compares) are judged
// together: the file is opened and hashed once, and gets one record.

#include "update/UpdateTypes.h"

#include <vector>

void RemoveDroppedFiles(const std::vector<UpdateRemoval>& removals);
