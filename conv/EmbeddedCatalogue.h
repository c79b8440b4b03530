// The catalogue database built with the library, kept inside it for the case
// where "Qzconv400.dat" is missing beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzconv {

const uint8_t* EmbeddedCatalogueData();
size_t EmbeddedCatalogueSize();

}  // namespace qzconv
