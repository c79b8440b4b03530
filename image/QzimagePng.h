// PNG images (type code 3). Also the class of the 32-bit images that the
// library builds in memory.
#pragma once

#include "QzimageFormat.h"

namespace qzimage {

class CQzimagePng : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
};

}  // namespace qzimage
