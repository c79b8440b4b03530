// The launcher's side of the viewpoint hand-over file (the main control
// reads and deletes it): a copy of the named file, or nothing.
#pragma once

#include "FileUtils.h"  // BOOL

// Copies `source` over the hand-over file: written to a sibling, then renamed
// over it, so a reader never sees half a file and a link planted in its
// place is replaced, never followed. FALSE when nothing was written.
BOOL CopyToHandOverFile(const char* source);
// Removes the hand-over file (a link in its place is removed, not followed).
BOOL DeleteHandOverFile();
