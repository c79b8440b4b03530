// The map control's vector project: overlay themes read from shapefiles and
// drawings, map-service layers kept as records, their legends, and the
// answers the senders of QzL texts rely on. There is one project per
// process, shared under one lock by every map control (the main control's
// and the hidden ones of the catalogues and viewers read the same themes).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ImageDecode.h"
#include "QzlParse.h"

namespace fotrix {

enum class ThemeSource { Empty, Shapefile, Drawing, Wms };

// Feature kinds as the texts count them: 1 point, 2 arc, 3 polygon.
struct VectorFeature {
    int kind = 0;
    std::vector<double> x, y;
    std::vector<int> parts;           // points per part
    std::vector<std::string> values;  // one per field of the theme
};

struct LegendClass {
    uint32_t colour = 0;  // COLORREF
    uint32_t border = 0;
    long size = 1;
    // The symbol or line style code less one, as the legend texts carry it.
    long style = 0;
    // Polygons: the fill pattern's two words (both all ones: solid).
    uint32_t pattern1 = 0xFFFFFFFFu, pattern2 = 0xFFFFFFFFu;
    std::string description;
    std::string value;              // unique values: the value
    double low = 0, high = 0;       // ramp: the class's range
};

struct VectorTheme {
    std::string name, title, description;
    bool shown = false;
    ThemeSource source = ThemeSource::Empty;
    std::string path;
    std::vector<std::string> fields;
    std::vector<VectorFeature> features;
    long convertFrom = 0, convertTo = 0;
    std::string wmsUrl, wmsLayers, wmsStyles, wmsSrs;
    // The system the service is asked in, chosen from its capabilities on
    // the first drawing after the connection (empty: none of its systems
    // fits, nothing is asked).
    bool wmsChosen = false;
    std::string wmsAskSrs;
    // Legend: the kind word of its texts, mode 0 single, 1 unique, 2 ramp.
    std::string legendKind;
    int legendMode = 0;
    std::string legendAttribute;
    std::vector<LegendClass> classes;
    // The legend texts as received (theme argument left out), replayed by a
    // saved project or a legend file.
    std::vector<std::string> legendTexts;
};

class VectorProject {
public:
    // The process's project.
    static VectorProject& Instance();

    // Every member takes the project's lock.
    bool Execute(const std::string& command);
    std::string Request(const std::string& request);
    bool NewProject();
    bool LoadProject(const std::string& path);
    // The shown themes among `themes` (all shown themes when empty) drawn over
    // a transparent white picture of the box, blue, green, red, alpha (what
    // no feature covers leaves the terrain below unchanged); false when
    // the sizes or the box are unusable or no such theme is shown.
    bool Render(const std::vector<std::string>& themes, long width, long height, double xmin, double ymin,
                double xmax, double ymax, DecodedImage* out);

    // Largest number of features a theme may hold (a guard against files
    // that claim absurd counts).
    static constexpr size_t kMaxFeatures = 20000000;

private:
    bool ExecuteLocked(const qzl::Command& c, bool replay);
    std::string RequestLocked(const qzl::Command& c);
    VectorTheme* Find(const std::string& name);
    int Position(const std::string& name) const;
    bool OpenShapefile(VectorTheme& t, const std::string& path);
    bool ImportDrawing(VectorTheme& t, const std::string& path);
    bool Convert(VectorTheme& t, long from, long to);
    bool LegendText(VectorTheme& t, const qzl::Command& c, const std::string& raw);
    void BuildUniqueClasses(VectorTheme& t, long size, uint32_t lo, uint32_t hi);
    void BuildRampClasses(VectorTheme& t, long classes, long size, bool frequency, uint32_t lo, uint32_t hi);
    const LegendClass* ClassOf(const VectorTheme& t, const VectorFeature& f) const;
    std::string AttributeRange(const VectorTheme& t, int kind, const std::string& attribute) const;
    std::string Identify(double x, double y, double tolerance) const;
    bool SaveTo(const std::string& path);
    bool LoadFrom(const std::string& path);
    bool SaveLegendFile(const VectorTheme& t, const std::string& path, const std::string& kind) const;
    bool LoadLegendFile(VectorTheme& t, const std::string& path, const std::string& kind);
    bool SaveLegendBitmap(const std::string& path, const VectorTheme& t, const std::string& kind, long number) const;
    LegendClass* ItemOf(const qzl::Command& c, size_t first);

    std::mutex m_mu;
    // Held while a map service's capabilities are read (never under m_mu).
    std::mutex m_wmsChoiceMu;
    std::vector<VectorTheme> m_themes;
    std::string m_projectPath;
    bool m_modified = false;
    bool m_advanced = false;
    bool m_notify = true;
    int m_themesFlag = 0;
};

// The label place of a polygon: the middle of the widest inside run of the
// scan line through the middle of its box (a point inside the polygon).
bool PolygonLabelPoint(const VectorFeature& f, double* x, double* y);
// The middle of an arc, measured along its length.
bool ArcMidPoint(const VectorFeature& f, double* x, double* y);
// Distance of a point to a feature (0 inside a polygon).
double FeatureDistance(const VectorFeature& f, double x, double y);

// The drawing reader: POINT, LINE, LWPOLYLINE and POLYLINE/VERTEX entities
// of the ENTITIES section of an ASCII drawing exchange file, with the layer
// and the entity name as attributes ("LAYER", "ENTITY"). False when nothing
// reads as a drawing file.
bool ReadDxf(const std::string& text, std::vector<VectorFeature>* features, std::vector<std::string>* fields);

// A 24 x 24, 24-bit bottom-up BMP of the class's symbol on white, drawn as
// the overlay draws its features: point symbol and size, line style and
// width, polygon fill pattern, border colour and width.
std::string LegendBitmap(int kind, const LegendClass& c);

}  // namespace fotrix
