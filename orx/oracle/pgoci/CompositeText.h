// The text forms PostgreSQL gives and takes for row values and arrays, and
// the spatial object values read from them. Parsing never reads past the
// text: anything malformed answers false.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pgoci {

using Field = std::optional<std::string>;  // nullopt: SQL NULL

// "(a,,\"b c\")" -> {"a", NULL, "b c"}.
bool ParseRecord(std::string_view text, std::vector<Field>& fields);
// "{1,NULL,\"x\"}" -> {"1", NULL, "x"} (one dimension).
bool ParseArray(std::string_view text, std::vector<Field>& items);
// A whole text that is one finite number.
bool ParseNumber(const std::string& text, double& value);

struct GeometryValue {
    std::optional<double> gtype, srid;
    bool pointNull = true;
    std::optional<double> x, y, z;
    bool elemInfoNull = true;
    std::vector<std::optional<double>> elemInfo;
    bool ordinatesNull = true;
    std::vector<std::optional<double>> ordinates;
};
bool ParseGeometry(std::string_view text, GeometryValue& value);
std::string FormatGeometry(const GeometryValue& value);

struct DimElementValue {
    std::optional<std::string> name;
    std::optional<double> lower, upper, tolerance;
};
bool ParseDimArray(std::string_view text, std::vector<DimElementValue>& elements);
std::string FormatDimArray(const std::vector<DimElementValue>& elements);

// Shortest text that reads back as the same double.
std::string FormatDouble(double value);

}  // namespace pgoci
