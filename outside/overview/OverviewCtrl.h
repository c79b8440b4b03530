// The overview-map control: a georeferenced picture of the territory with the
// observer's picture drawn where an attached 3D viewer flies, turned to its
// heading. The control has no toolkit of its own: it composes its view as
// pixels, which the Qt widget (ui/) shows and refreshes on the control's
// polling period.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CString.h"
#include "Dispatch.h"
#include "ImageDecode.h"

#define OVERVIEW_API __attribute__((visibility("default")))

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Six values of a world file: pixel size in x, the two rotation terms, pixel
// size in y (negative for north-up pictures), and the map position of the
// centre of the top-left pixel.
struct OverviewWorldFile {
    double a = 0, d = 0, b = 0, e = 0, c = 0, f = 0;
};

class OVERVIEW_API COverviewCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1";
    static constexpr const char* kClassId = "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}";

    enum : DISPID {
        DISPID_PROJECT = 1,
        DISPID_VIEWSCALE = 2,
        DISPID_BORDERSTYLE = 3,
        DISPID_OBSERVERANGLE = 4,
        DISPID_CHANGEDIRECTIONENABLED = 5,
        DISPID_CHANGESCALEENABLED = 6,
        DISPID_REFRESHINTERVAL = 7,
        DISPID_CENTERONCOORDINATE = 8,
        DISPID_SETOBSERVERIMAGE = 9,
        DISPID_ATTACHVIEWER = 10,
        DISPID_SAVECURRENTIMAGE = 11,
        DISPID_ROUTESAVE = 12,
        DISPID_QZLREQUEST = 18,
        DISPID_QZLEXECUTE = 19,
        DISPID_DOCOMMANDID = 20,
        DISPID_ABOUTBOX = -552,
    };
    // Codes of RefreshInterval: never a period.
    static constexpr long kCodePause = -98268;
    static constexpr long kCodeResume = -98269;
    static constexpr long kDefaultPeriodMs = 1000;
    // The viewer's member that gives its position and heading.
    static constexpr DISPID kViewerGetFlightAttitude = 61;

    COverviewCtrl();
    ~COverviewCtrl() override;

    // A picture path (its world file beside it), or an http://, https:// or
    // file:// address of a text whose first line names the picture relative
    // to the text. Empty unloads. TRUE when the picture and its world file
    // were read.
    BOOL SetProject(const CString& value);
    // The value last set when it loaded, else "".
    CString GetProject() const;
    long GetBorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(long style);

    void SetRefreshInterval(long value);
    long GetRefreshPeriod() const { return m_periodMs; }
    bool IsPaused() const { return m_paused; }
    // Negative values received that are not pause or resume, in order.
    const std::vector<long>& RecordedCodes() const { return m_codes; }

    // The picture with `transparentColour` (0x00BBGGRR) left out; as drawn,
    // it points at `imageHeading`, in the viewer's convention (degrees from
    // north, counter-clockwise: 90 is west).
    BOOL SetObserverImage(const CString& path, long transparentColour, double imageHeading);
    // A viewer's dispatch to follow (not owned: the host detaches it before
    // the viewer goes), or null to detach. The viewer is asked once at once.
    void AttachViewer(IDispatch* viewer);
    IDispatch* AttachedViewer() const { return m_viewer; }
    // Asks the attached viewer for its position and heading; true when it
    // answered one (it does only while flying).
    bool Poll();
    bool HasObserverPosition() const { return m_hasPosition; }
    // Polls made so far (answered or not).
    long PollCount() const { return m_polls; }

    // $$$OVERVIEW_CLOSE/DX/RESET/DIGADD/DIGSAV/DIGRES$$$ as commands;
    // $$$OVERVIEW_DX$$$ (the scale) and $$$OVERVIEW_CC$$$ (a conversion from
    // WGS84 UTM 32 to the save dialog's systems 1 to 5) as requests.
    BOOL QzLexecute(const CString& command);
    CString QzLrequest(const CString& request);

    // The digitised features: committed ones, then the one being digitised.
    struct DigitisedFeature {
        long kind = 0;  // 0 points, 1 arcs, 2 polygons
        std::vector<double> x, y;
    };
    const std::vector<DigitisedFeature>& Digitised() const { return m_digitised; }
    const DigitisedFeature& Digitising() const { return m_digitising; }
    // The scale last set by $$$OVERVIEW_DX$$$ (-1 while none).
    double Scale() const { return m_scale; }
    bool IsClosed() const { return m_closed; }
    const std::vector<std::string>& Trace() const { return m_trace; }

    // The view at the given size, 4 bytes a pixel (blue, green, red, alpha),
    // top row first: the picture stretched to the view, the observer at its
    // position. A grey view while no picture is loaded.
    std::vector<uint8_t> Compose(int width, int height) const;
    // Where a map position falls in a view of that size; false without a picture.
    bool MapToView(double x, double y, int width, int height, double* px, double* py) const;

    // Called after every change the view shows or that moves the polling
    // period (the widget re-arms its timer and repaints).
    void SetChangeListener(std::function<void()> listener) { m_listener = std::move(listener); }

    static bool ParseWorldFile(const std::string& text, OverviewWorldFile* out);

private:
    void RegisterMembers();
    void Changed();
    void DrawDigitised(std::vector<uint8_t>& view, int width, int height) const;
    void AddTrace(std::string line);

    CString m_project;
    fotrix::DecodedImage m_picture;
    OverviewWorldFile m_world;
    long m_borderStyle = 1;
    long m_periodMs = kDefaultPeriodMs;
    bool m_paused = false;
    std::vector<long> m_codes;
    fotrix::DecodedImage m_observer;
    double m_observerImageHeading = 0;
    IDispatch* m_viewer = nullptr;
    bool m_hasPosition = false;
    double m_x = 0, m_y = 0, m_heading = 0;
    long m_polls = 0;
    std::vector<std::string> m_trace;
    std::function<void()> m_listener;
    std::vector<DigitisedFeature> m_digitised;
    DigitisedFeature m_digitising;
    double m_scale = -1.0;
    bool m_closed = false;
};
