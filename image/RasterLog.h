// The raster log: "RASTER.LOG" in the current folder, where the codecs write
// why a read or a conversion failed (no error text crosses the exported
// interface). Opened, and so emptied, at the first message of the process.
#pragma once

namespace qzimage {

// Writes "\n<text>\n" and flushes. Nothing happens when the file cannot be
// opened; the next message tries again.
void RasterLogText(const char* text);
// "\nFATAL ERROR:\n\n<text>\n\n", formatted into 2048 bytes at most.
void RasterLogFatal(const char* text);
// "\nWARNING:\n\n<text>\n\n", formatted into 2048 bytes at most.
void RasterLogWarning(const char* text);
// Closes the log (the library does so when it is unloaded).
void RasterLogClose();

}  // namespace qzimage
