// Reduction of a 24-bit picture to palette indexes: exact when the picture
// has few enough colours, otherwise median cut over a colour histogram, every
// pixel mapped to the nearest representative without dithering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzimage {

// pixels: width x height x 3 bytes, red first, rows without padding. Returns a
// buffer of width x height indexes made with malloc (the caller frees it), or
// null. red/green/blue (256 bytes each) receive the chosen colours; entries
// past *colourCount mean nothing. maxColours 0 or less means 255. message,
// when given, receives a note or the reason of a failure.
uint8_t* ReduceColours(const uint8_t* pixels, int width, int height, int maxColours, uint8_t* red,
                       uint8_t* green, uint8_t* blue, char* message, size_t messageSize,
                       int* colourCount = nullptr);

// One histogram colour and its pixel count.
struct HistColour {
    uint8_t r, g, b;
    uint32_t count;
};

// Median cut of a colour list into at most wanted boxes; returns one
// representative per box (the count-weighted mean, at most maxValue), in the
// order of the final box list.
std::vector<HistColour> MedianCut(std::vector<HistColour>& colours, long totalPixels, int maxValue, int wanted);

}  // namespace qzimage
