// The coordinate systems in which a map service draws its layers, as its
// capabilities document lists them, and the choice of the one to ask.
#pragma once

#include <string>
#include <vector>

namespace wmssystems {

// The systems the document offers for every one of the named layers (a
// layer offers its own and those of the layers it lies in), upper case, in
// the order of the first named layer, each once. Both the SRS elements of
// version 1.1.1 (one code, or several separated by spaces) and the CRS
// elements of 1.3.0 count. False, with no systems, when the document does
// not parse or does not hold every named layer; true with no systems when
// the layers hold none in common.
bool ListedSystems(const std::string& capabilities, const std::vector<std::string>& layers,
                   std::vector<std::string>* systems);

// The national system code (1001 to 1010, without the cadastral 1007) of
// an "EPSG:n" text, any case; 0 for any other text.
int NationalSystemOf(const std::string& srs);

// The system to ask: `own` when it is listed; otherwise, when `own` is a
// national system, the first listed system a national conversion reaches
// from it (the same datum first: WGS84 before ED50 before Roma 40); an
// empty text when none fits.
std::string Choose(const std::string& own, const std::vector<std::string>& listed);

// The layer names of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> LayerNames(const std::string& commaList);

// What the user reads when none of the listed systems fits (Italian).
std::string NoSystemMessage(const std::string& address, const std::string& own,
                            const std::vector<std::string>& listed);

}  // namespace wmssystems
