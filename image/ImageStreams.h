// Image streams (the bytes of an image file held in memory) and the fetch of
// remote images named by http:// and https:// addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CString.h"
#include "QzimageObject.h"

namespace qzimage {

// The room a stream of the image may need: width x height x 4 + 100000.
int StreamMaxSize(const CQzimageObject& object);
// Writes the image as the bytes of a file of the code into buffer (capacity
// bytes); converts the image in place as a save of that code would.
int ImageToStream(CQzimageObject& object, uint8_t* buffer, size_t capacity, int* size, int code, int quality);
// A new image object from the bytes of a file of the code (5 and codes
// without a file class: the packed stream form). Never null; not valid when
// the bytes hold no image.
std::unique_ptr<CQzimageObject> ImageFromStream(int code, const uint8_t* bytes, size_t count, bool* readOk = nullptr);

// True for names that start with "http://" or "https://" (any case).
bool IsRemoteImageName(const CString& name);
// The body of an http:// or https:// reply whose content type is a GIF or
// JPEG image, stored in a new temporary file named with the matching
// extension; an empty name for every other name, reply or failure. The fetch
// follows the library's HTTP settings (Qzimage_SetHttpSettings).
CString FetchRemoteImage(const CString& name);

}  // namespace qzimage
