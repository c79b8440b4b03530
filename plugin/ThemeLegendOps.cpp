// The legend records' operations: their legend texts to the map control and
// their ".leg" files.
#include "HostedControls.h"
#include "OverlayIni.h"
#include "QzlText.h"
#include "ui/ThemeLegend.h"

namespace {

// Sends the texts: 1, the map control's answers are not examined; 0 when a
// name is refused, and then nothing is sent (also told without a control).
int SendTexts(plugin::CFotrix* control, const qzl::LegendFields& fields, const CString& theme)
{
    const auto texts = qzl::LegendTexts(fields, theme);
    if (!texts) return 0;
    if (!control) return 1;
    for (const CString& t : *texts) control->QzLexecute(t);
    return 1;
}

// Works for both record classes because their colour, attribute, class and frequency members have
// the same names. Sizes and codes are named differently in each, so the callers pass them as
// arrays in the order single, unique, ramp. The border and pattern slots are not touched here;
// only the polygon overload fills them.
template <class R>
qzl::LegendFields PointArcFields(const R& r, int kind, int mode, const int size[3], const int code[3])
{
    qzl::LegendFields f;
    f.kind = kind;
    f.mode = mode;
    // Colour slots: 0 is the single colour, 1 and 2 the unique range, 3 and 4 the ramp range. The
    // polygon overload keeps the same order with its fill colours.
    f.colour[0] = r.m_singleColour;
    f.colour[1] = r.m_uniqueColourMin;
    f.colour[2] = r.m_uniqueColourMax;
    f.colour[3] = r.m_rampColourMin;
    f.colour[4] = r.m_rampColourMax;
    for (int i = 0; i < 3; ++i) {
        f.thickness[i] = size[i];
        f.style[i] = code[i];
    }
    f.attributeUnique = r.m_uniqueAttribute;
    f.attributeRamp = r.m_rampAttribute;
    f.classes = r.m_classes;
    f.frequency = r.m_considerFrequency ? 1u : 0u;
    return f;
}

// Kind 0, points. The mode comes from the caller and not from r.m_mode, so the texts follow the
// Send method that was called.
qzl::LegendFields Fields(const CPointThemeLegend& r, int mode)
{
    const int size[3] = {r.m_singleSize, r.m_uniqueSize, r.m_rampSize};
    const int code[3] = {r.m_singleSymbol, r.m_uniqueSymbol, r.m_rampSymbol};
    return PointArcFields(r, 0, mode, size, code);
}

// Kind 1, arcs: line widths go where points put symbol sizes, and line styles where points put
// symbols.
qzl::LegendFields Fields(const CArcThemeLegend& r, int mode)
{
    const int size[3] = {r.m_singleWidth, r.m_uniqueWidth, r.m_rampWidth};
    const int code[3] = {r.m_singleStyle, r.m_uniqueStyle, r.m_rampStyle};
    return PointArcFields(r, 1, mode, size, code);
}

// Kind 2, polygons: thickness carries the border widths, and the border colours and patterns are
// filled as well. The style slots are not set, since the record has patterns in their place.
qzl::LegendFields Fields(const CPolygonThemeLegend& r, int mode)
{
    qzl::LegendFields f;
    f.kind = 2;
    f.mode = mode;
    f.colour[0] = r.m_singleFillColour;
    f.colour[1] = r.m_uniqueFillColourMin;
    f.colour[2] = r.m_uniqueFillColourMax;
    f.colour[3] = r.m_rampFillColourMin;
    f.colour[4] = r.m_rampFillColourMax;
    f.border[0] = r.m_singleBorderColour;
    f.border[1] = r.m_uniqueBorderColour;
    f.border[2] = r.m_rampBorderColour;
    // Two patterns per mode, in mode order: mode m owns slots 2m and 2m + 1, so the ramp pair
    // (mode 2) sits in slots 4 and 5.
    const uint32_t p[6] = {r.m_singlePattern1, r.m_singlePattern2, r.m_uniquePattern1,
                           r.m_uniquePattern2, r.m_rampPattern1,   r.m_rampPattern2};
    for (int i = 0; i < 6; ++i) f.pattern[i] = p[i];
    f.thickness[0] = r.m_singleBorderWidth;
    f.thickness[1] = r.m_uniqueBorderWidth;
    f.thickness[2] = r.m_rampBorderWidth;
    f.attributeUnique = r.m_uniqueAttribute;
    f.attributeRamp = r.m_rampAttribute;
    f.classes = r.m_classes;
    f.frequency = r.m_considerFrequency ? 1u : 0u;
    return f;
}

// Point and arc records share their file layout.
template <class R>
int WritePointArc(const R& r, const char* path, const int size[3], const int code[3])
{
    // The key names here and in ReadPointArc must stay the same: a key renamed on one side only
    // would be read back as its default.
    COverlayIni ini;
    ini.SetInt("Modalita", r.m_mode);
    ini.SetInt("ColoreSingle", r.m_singleColour);
    ini.SetInt("ColoreUniqueMin", r.m_uniqueColourMin);
    ini.SetInt("ColoreUniqueMax", r.m_uniqueColourMax);
    ini.SetInt("ColoreRampMin", r.m_rampColourMin);
    ini.SetInt("ColoreRampMax", r.m_rampColourMax);
    // These keys hold symbol sizes for points and line widths for arcs, and the Stile keys symbols
    // or line styles. No key tells the feature kind, so the caller must know which record a file
    // belongs to.
    ini.SetInt("SpessoreSingle", size[0]);
    ini.SetInt("SpessoreUnique", size[1]);
    ini.SetInt("SpessoreRamp", size[2]);
    ini.SetInt("StileSingle", code[0]);
    ini.SetInt("StileUnique", code[1]);
    ini.SetInt("StileRamp", code[2]);
    ini.SetText("AttributoUnique", r.m_uniqueAttribute);
    ini.SetText("AttributoRamp", r.m_rampAttribute);
    ini.SetInt("NumeroClassi", r.m_classes);
    ini.SetInt("Frequenza", r.m_considerFrequency ? 1 : 0);
    return ini.Save(path, "Legend") ? 1 : 0;
}

// Stores the shared members straight into the record and hands sizes and codes back through the
// arrays, for the caller to place in its own members. Every value is overwritten, also when its
// key is absent, so nothing of the record's earlier settings is merged with the file.
template <class R>
int ReadPointArc(R& r, const char* path, int size[3], int code[3])
{
    COverlayIni ini;
    ini.Load(path, "Legend");  // a missing file reads every key's default
    r.m_mode = ini.GetInt("Modalita", 0);
    r.m_singleColour = static_cast<COLORREF>(ini.GetInt("ColoreSingle", 0));
    r.m_uniqueColourMin = static_cast<COLORREF>(ini.GetInt("ColoreUniqueMin", 0));
    r.m_uniqueColourMax = static_cast<COLORREF>(ini.GetInt("ColoreUniqueMax", 0));
    r.m_rampColourMin = static_cast<COLORREF>(ini.GetInt("ColoreRampMin", 0));
    r.m_rampColourMax = static_cast<COLORREF>(ini.GetInt("ColoreRampMax", 0));
    size[0] = ini.GetInt("SpessoreSingle", 0);
    size[1] = ini.GetInt("SpessoreUnique", 0);
    size[2] = ini.GetInt("SpessoreRamp", 0);
    code[0] = ini.GetInt("StileSingle", 0);
    code[1] = ini.GetInt("StileUnique", 0);
    code[2] = ini.GetInt("StileRamp", 0);
    r.m_uniqueAttribute = ini.GetText("AttributoUnique");
    r.m_rampAttribute = ini.GetText("AttributoRamp");
    r.m_classes = ini.GetInt("NumeroClassi", 0);
    // The one numeric key whose default is not 0: without it the frequency is considered. Any
    // value other than 0 counts as on.
    r.m_considerFrequency = ini.GetInt("Frequenza", 1) != 0;
    return 1;
}

}  // namespace

// The base answers for all nine kind and mode pairs are 0, the same value a refused name gives.
// Each record class below defines just the three methods of its own kind.
int CThemeLegend::SendPointSingle(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendPointUnique(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendPointRamp(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendArcSingle(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendArcUnique(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendArcRamp(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendPolygonSingle(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendPolygonUnique(plugin::CFotrix*, const CString&) { return 0; }
int CThemeLegend::SendPolygonRamp(plugin::CFotrix*, const CString&) { return 0; }
// The base record has no file form: both operations leave the disk alone and answer 0, whereas the
// Read of the three concrete records answers 1.
int CThemeLegend::Write(const char*) { return 0; }
int CThemeLegend::Read(const char*) { return 0; }

// Picks the method from the record's own kind and mode; the concrete classes then build the fields
// and pass them to SendTexts. A result of 0 means either that no method fits the pair or that a
// name was refused.
int CThemeLegend::Send(plugin::CFotrix* control, const CString& theme)
{
    // Three modes per kind make one number of the pair: arcs (1) with the ramp mode (2) give 1 * 3
    // + 2 = 5. The numbering is unambiguous only while the mode stays within 0 to 2.
    switch (m_featureKind * 3 + m_mode) {
    case 0: return SendPointSingle(control, theme);
    case 1: return SendPointUnique(control, theme);
    case 2: return SendPointRamp(control, theme);
    case 3: return SendArcSingle(control, theme);
    case 4: return SendArcUnique(control, theme);
    case 5: return SendArcRamp(control, theme);
    case 6: return SendPolygonSingle(control, theme);
    case 7: return SendPolygonUnique(control, theme);
    case 8: return SendPolygonRamp(control, theme);
    default: return 0;
    }
}

// The type of *this selects the Fields overload, and with it the kind, while the literal fixes the
// mode. Called directly, a method therefore sends its own mode whatever m_mode holds.
int CPointThemeLegend::SendPointSingle(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 0), t); }
int CPointThemeLegend::SendPointUnique(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 1), t); }
int CPointThemeLegend::SendPointRamp(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 2), t); }
int CArcThemeLegend::SendArcSingle(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 0), t); }
int CArcThemeLegend::SendArcUnique(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 1), t); }
int CArcThemeLegend::SendArcRamp(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 2), t); }
// The polygon overload of Fields is chosen here, so these texts are built from fill, border and
// pattern members.
int CPolygonThemeLegend::SendPolygonSingle(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 0), t); }
int CPolygonThemeLegend::SendPolygonUnique(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 1), t); }
int CPolygonThemeLegend::SendPolygonRamp(plugin::CFotrix* c, const CString& t) { return SendTexts(c, Fields(*this, 2), t); }

// The array order single, unique, ramp is what WritePointArc expects: index 0 goes to the Single
// keys, 1 to Unique and 2 to Ramp.
int CPointThemeLegend::Write(const char* path)
{
    const int size[3] = {m_singleSize, m_uniqueSize, m_rampSize};
    const int code[3] = {m_singleSymbol, m_uniqueSymbol, m_rampSymbol};
    return WritePointArc(*this, path, size, code);
}

int CPointThemeLegend::Read(const char* path)
{
    // Left uninitialised because ReadPointArc assigns all six elements, from the file or from the
    // defaults, before they are copied below.
    int size[3], code[3];
    ReadPointArc(*this, path, size, code);
    m_singleSize = size[0];
    m_uniqueSize = size[1];
    m_rampSize = size[2];
    m_singleSymbol = code[0];
    m_uniqueSymbol = code[1];
    m_rampSymbol = code[2];
    return 1;
}

// Same layout as the point record, with widths under the Spessore keys and styles under the Stile
// keys.
int CArcThemeLegend::Write(const char* path)
{
    const int size[3] = {m_singleWidth, m_uniqueWidth, m_rampWidth};
    const int code[3] = {m_singleStyle, m_uniqueStyle, m_rampStyle};
    return WritePointArc(*this, path, size, code);
}

// Answers 1 even when there is no file; the widths and styles are then 0. A caller that must tell
// the two cases apart has to look for the file itself.
int CArcThemeLegend::Read(const char* path)
{
    int size[3], code[3];
    ReadPointArc(*this, path, size, code);
    m_singleWidth = size[0];
    m_uniqueWidth = size[1];
    m_rampWidth = size[2];
    m_singleStyle = code[0];
    m_uniqueStyle = code[1];
    m_rampStyle = code[2];
    return 1;
}

// Polygon files share the mode, colour, attribute, class and frequency keys with the other
// records, but the Colore keys mean fill and the Spessore keys border widths. Border colours and
// patterns have keys of their own, and there are no Stile keys.
int CPolygonThemeLegend::Write(const char* path)
{
    COverlayIni ini;
    ini.SetInt("Modalita", m_mode);
    ini.SetInt("ColoreSingle", m_singleFillColour);
    ini.SetInt("ColoreUniqueMin", m_uniqueFillColourMin);
    ini.SetInt("ColoreUniqueMax", m_uniqueFillColourMax);
    ini.SetInt("ColoreRampMin", m_rampFillColourMin);
    ini.SetInt("ColoreRampMax", m_rampFillColourMax);
    ini.SetInt("ColoreBordoSingle", m_singleBorderColour);
    ini.SetInt("ColoreBordoUnique", m_uniqueBorderColour);
    ini.SetInt("ColoreBordoRamp", m_rampBorderColour);
    // "%u": a pattern of -1 is written 4294967295.
    ini.SetInt("PatternSingle1", m_singlePattern1);
    ini.SetInt("PatternSingle2", m_singlePattern2);
    ini.SetInt("PatternUnique1", m_uniquePattern1);
    ini.SetInt("PatternUnique2", m_uniquePattern2);
    ini.SetInt("PatternRamp1", m_rampPattern1);
    ini.SetInt("PatternRamp2", m_rampPattern2);
    ini.SetInt("SpessoreSingle", m_singleBorderWidth);
    ini.SetInt("SpessoreUnique", m_uniqueBorderWidth);
    ini.SetInt("SpessoreRamp", m_rampBorderWidth);
    ini.SetText("AttributoUnique", m_uniqueAttribute);
    ini.SetText("AttributoRamp", m_rampAttribute);
    ini.SetInt("NumeroClassi", m_classes);
    ini.SetInt("Frequenza", m_considerFrequency ? 1 : 0);
    // Only this last step writes to the path; its failure is the one way to get 0 here.
    return ini.Save(path, "Legend") ? 1 : 0;
}

int CPolygonThemeLegend::Read(const char* path)
{
    COverlayIni ini;
    // The result of Load is not examined: without a file every lookup below gives its default, and
    // the record is reset to those values.
    ini.Load(path, "Legend");
    // Colours and patterns are unsigned 32-bit values. The cast wraps modulo 2^32, so an integer
    // of -1 becomes 4294967295, the all-ones pattern.
    auto u = [&](const char* key) { return static_cast<uint32_t>(ini.GetInt(key, 0)); };
    m_mode = ini.GetInt("Modalita", 0);
    m_singleFillColour = u("ColoreSingle");
    m_uniqueFillColourMin = u("ColoreUniqueMin");
    m_uniqueFillColourMax = u("ColoreUniqueMax");
    m_rampFillColourMin = u("ColoreRampMin");
    m_rampFillColourMax = u("ColoreRampMax");
    m_singleBorderColour = u("ColoreBordoSingle");
    m_uniqueBorderColour = u("ColoreBordoUnique");
    m_rampBorderColour = u("ColoreBordoRamp");
    m_singlePattern1 = u("PatternSingle1");
    m_singlePattern2 = u("PatternSingle2");
    m_uniquePattern1 = u("PatternUnique1");
    m_uniquePattern2 = u("PatternUnique2");
    m_rampPattern1 = u("PatternRamp1");
    m_rampPattern2 = u("PatternRamp2");
    // Widths stay signed, so they are read without the unsigned cast.
    m_singleBorderWidth = ini.GetInt("SpessoreSingle", 0);
    m_uniqueBorderWidth = ini.GetInt("SpessoreUnique", 0);
    m_rampBorderWidth = ini.GetInt("SpessoreRamp", 0);
    m_uniqueAttribute = ini.GetText("AttributoUnique");
    m_rampAttribute = ini.GetText("AttributoRamp");
    m_classes = ini.GetInt("NumeroClassi", 0);
    m_considerFrequency = ini.GetInt("Frequenza", 1) != 0;
    return 1;
}
