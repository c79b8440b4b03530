// Typed wrappers of the hosted controls: each member invokes the control's
// member of the same name by its dispatch id. Members that nothing calls yet
// are left out; those present keep the control's ids and types.
#pragma once

#include "HostedControl.h"

namespace plugin {

// Properties: Get<Name>/Set<Name> over one dispatch id.
#define HC_PROP_LONG(Name, id) \
    long Get##Name() { return GetLong(id); } \
    void Set##Name(long v) { Put(id, COleVariant(v)); }
// BOOL is an integer type, so the comparison makes a real bool of it before the variant's type is
// chosen; 1, 2 and -1 all go as true.
#define HC_PROP_BOOL(Name, id) \
    BOOL Get##Name() { return GetBool(id); } \
    void Set##Name(BOOL v) { Put(id, COleVariant(v != 0)); }
// The value is passed on without a range check, so limits are up to the control.
#define HC_PROP_DOUBLE(Name, id) \
    double Get##Name() { return GetDouble(id); } \
    void Set##Name(double v) { Put(id, COleVariant(v)); }
// A null pointer is replaced by an empty text before the variant is built, so callers may pass
// null to a text setter.
#define HC_PROP_TEXT(Name, id) \
    CString Get##Name() { return GetString(id); } \
    void Set##Name(const char* v) { Put(id, COleVariant(v ? v : "")); }

// The wrappers hold no data of their own: a getter asks the control again at each call, and a
// setter sends its value on at once. Methods returning BOOL give the control's answer through
// InvokeBool or OutDoubles, while the void ones give the caller no sign of failure.
class PLUGIN_API CVortana3DViewer : public CHostedControl {
public:
    static constexpr const char* kClassId = "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}";
    static constexpr const char* kProgId = "VORTANA3DVIEWER.Vortana3DViewerCtrl.1";
    // The base class can learn which control to host through this virtual; kProgId is a plain
    // constant that no member here returns.
    const char* ClassId() const override { return kClassId; }

    // A negative id marks a stock OLE property, whose number is fixed by the standard; the
    // positive ids below are the control's own and mean something else in another control.
    HC_PROP_LONG(BackColor, -501)
    HC_PROP_LONG(ProjectModelNumber, 1)
    HC_PROP_TEXT(SkyImage, 2)
    HC_PROP_DOUBLE(SunAzimuth, 3)
    HC_PROP_DOUBLE(SunElevation, 4)
    HC_PROP_BOOL(SunShow, 5)
    HC_PROP_DOUBLE(FogDensity, 12)
    HC_PROP_DOUBLE(SceneLight, 13)
    HC_PROP_LONG(ProjectViewMode, 14)
    HC_PROP_BOOL(MovieIsStarted, 16)
    HC_PROP_BOOL(ShowFlyParameters, 17)
    HC_PROP_LONG(FlyMode, 18)
    HC_PROP_BOOL(FlyPause, 19)
    HC_PROP_DOUBLE(FlyAirplaneSpeed, 20)
    HC_PROP_DOUBLE(FlyKeyboardCameraRotate, 21)
    HC_PROP_DOUBLE(FlyKeyboardAirplaneRotate, 22)
    HC_PROP_DOUBLE(FlyKeyboardTraslateUpDown, 23)
    HC_PROP_DOUBLE(FlyKeyboardTraslateLeftRight, 24)
    HC_PROP_DOUBLE(FlyKeyboardTraslateForwBackw, 25)
    HC_PROP_BOOL(FlyKeyboardEnableQuality, 32)
    HC_PROP_LONG(FlyInteractStatus, 40)
    HC_PROP_LONG(OrthoInteractStatus, 41)
    HC_PROP_BOOL(TimerEnabled, 42)
    HC_PROP_TEXT(OverviewPath, 46)
    HC_PROP_TEXT(CopyrightLabel, 48)
    HC_PROP_DOUBLE(RoutePercent, 57)
    HC_PROP_LONG(ErrorsNumber, 59)
    HC_PROP_LONG(IdentifyMode, 60)

    BOOL GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll, double* pitch,
                           double* cameraV, double* cameraH);
    // Angles go in the order heading, roll, pitch. FlySetAirplane takes yaw, pitch, roll, so
    // values cannot be handed from one to the other by position.
    BOOL SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch, double cameraV,
                           double cameraH);
    // Goes through the control's own member 63, not through the focus call of the widget that
    // hosts it.
    void SetFocus() { InvokeMethod(63, {}); }
    BOOL ProjectLoad(const char* path, BOOL internet) { return InvokeBool(68, {Text(path), Bool(internet)}); }
    BOOL ProjectUnload() { return InvokeBool(69, {}); }
    // The result only answers the start request. Whether a movie is still running is read from
    // MovieIsStarted, which the main control polls while it records.
    BOOL MovieStart(const char* path, long repetitions, long fps, long frameLimit, const char* overlay,
                    long transparent, BOOL showFly, BOOL showOverview, long dx1, long dy1, long dx2, long dy2);
    BOOL MovieStop() { return InvokeBool(74, {}); }
    BOOL ViewSave(const char* path) { return InvokeBool(75, {Text(path)}); }
    BOOL ViewpointSave(const char* path) { return InvokeBool(77, {Text(path)}); }
    BOOL ViewpointLoad(const char* path, BOOL animate) { return InvokeBool(78, {Text(path), Bool(animate)}); }
    BOOL FlySetAirplane(double x, double y, double z, double yaw, double pitch, double roll);
    BOOL FlyGetAirplane(double* x, double* y, double* z, double* yaw, double* pitch, double* roll);
    // Vertical and horizontal follow the same order as in FlyGetCameraAngles, so a pair read there
    // can be sent back unchanged.
    BOOL FlySetCameraAngles(double v, double h) { return InvokeBool(93, {COleVariant(v), COleVariant(h)}); }
    // Either pointer may be null; a failed call writes 0.0 through those that are not.
    BOOL FlyGetCameraAngles(double* v, double* h);
    void KeyPressed(long code) { InvokeMethod(100, {COleVariant(code)}); }
    void KeyReleased(long code) { InvokeMethod(101, {COleVariant(code)}); }
    void SetMinRequestTextureChange(long a, long b) { InvokeMethod(111, {COleVariant(a), COleVariant(b)}); }
    double TinEvaluate(double x, double y) { return InvokeDouble(113, {COleVariant(x), COleVariant(y)}); }
    BOOL EventObjectSetDefaultColor(const char* theme, long r, long g, long b, long a);
    // The viewer's own dispatch interface (not owned by the caller).
    IDispatch* GetIDispatch();
    // The colour parts are short here but long in EventObjectSetDefaultColor; the variant types
    // sent follow these declarations, so changing a parameter's type changes the call.
    BOOL POIadd(long id, double x, double y, double z, double w, double h, const char* picture, short r, short g,
                short b, short alpha);
    BOOL POIremove(long id) { return InvokeBool(131, {COleVariant(id)}); }
    BOOL POIaddHBITMAP(long id, double x, double y, double z, double w, double h, long bitmap, short r, short g,
                       short b, short alpha);
    // The password's position is passed to InvokeSecret in the definition, so inserting a
    // parameter before it means changing that index as well.
    BOOL RasterOverlay(const char* url, long type, const char* layers, const char* user, const char* password,
                       long imageType, long quality, const char* srs);
    void SetModelQuality(const char* model, const char* theme, double v)
    {
        // A property with indexes: the new value comes first, and the list after it holds the
        // indexes that choose the model and the theme. Swapping the two texts would address
        // another item.
        Put(160, COleVariant(v), {Text(model), Text(theme)});
    }
    void SetModelShowTexture(const char* model, const char* theme, BOOL v)
    {
        // As in the BOOL macro, the comparison sends a real bool; the indexes are the same pair as
        // for SetModelQuality.
        Put(153, COleVariant(v != 0), {Text(model), Text(theme)});
    }
    void SetGraphicsShow(const char* theme, BOOL v) { Put(169, COleVariant(v != 0), {Text(theme)}); }
    // Property 163 is indexed by mode, so reading it needs the mode in the list, just as the
    // setter below does. The HC_PROP macros cannot express this, as they take no index.
    double GetFlySpeedIncrease(long mode) { return GetDouble(163, {COleVariant(mode)}); }
    void SetFlySpeedIncrease(long mode, double v) { Put(163, COleVariant(v), {COleVariant(mode)}); }
    // Write only in this wrapper, like the four setters below: each has an id of its own, and mode
    // is the index, not the value.
    void SetFlyYawIncrease(long mode, double v) { Put(164, COleVariant(v), {COleVariant(mode)}); }
    void SetFlyPitchIncrease(long mode, double v) { Put(165, COleVariant(v), {COleVariant(mode)}); }
    void SetFlyRollIncrease(long mode, double v) { Put(166, COleVariant(v), {COleVariant(mode)}); }
    void SetFlyRollLevelling(long mode, double v) { Put(167, COleVariant(v), {COleVariant(mode)}); }
    void SetFlyPitchLevelling(long mode, double v) { Put(168, COleVariant(v), {COleVariant(mode)}); }
    // The index is passed on as given, with no bounds check here.
    CString GetProjectModelName(long i) { return GetString(139, {COleVariant(i)}); }
};

// Dispatch ids belong to one control: 1 is Project here but ProjectModelNumber in the viewer, so
// an id must not be carried over between the classes.
class PLUGIN_API CVortana3DOverview : public CHostedControl {
public:
    static constexpr const char* kClassId = "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}";
    static constexpr const char* kProgId = "VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1";
    const char* ClassId() const override { return kClassId; }

    HC_PROP_TEXT(Project, 1)
    HC_PROP_DOUBLE(ViewScale, 2)
    HC_PROP_LONG(BorderStyle, 3)
    HC_PROP_DOUBLE(ObserverAngle, 4)
    HC_PROP_BOOL(ChangeDirectionEnabled, 5)
    HC_PROP_BOOL(ChangeScaleEnabled, 6)
    HC_PROP_LONG(RefreshInterval, 7)
    void CenterOnCoordinate(double x, double y) { InvokeMethod(8, {COleVariant(x), COleVariant(y)}); }
    BOOL SetObserverImage(const char* path, long transparent, double heading)
    {
        // The order of the list is the order of the control's parameters, and each item's C++ type
        // sets the variant type: text, long, then double.
        return InvokeBool(9, {Text(path), COleVariant(transparent), COleVariant(heading)});
    }
    // CVortana3DViewer::GetIDispatch supplies such a pointer and returns null when its call fails;
    // nothing here filters that out.
    void AttachViewer(IDispatch* viewer) { InvokeMethod(10, {DispArg::Dispatch(viewer)}); }
    BOOL SaveCurrentImage(const char* path) { return InvokeBool(11, {Text(path)}); }
    // Returns text where QzLexecute returns a BOOL, so a caller that needs an answer uses this
    // one.
    CString QzLrequest(const char* request) { return InvokeString(18, {Text(request)}); }
    BOOL QzLexecute(const char* command) { return InvokeBool(19, {Text(command)}); }
    void DoCommandID(long id) { InvokeMethod(20, {COleVariant(id)}); }
};

// The four ConnectTo members differ in id and arguments and each returns a BOOL. Only
// ConnectToPellix takes credentials, and it is therefore the one that goes through InvokeSecret.
class PLUGIN_API CPindra : public CHostedControl {
public:
    static constexpr const char* kClassId = "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}";
    static constexpr const char* kProgId = "PINDRA.PindraCtrl.1";
    const char* ClassId() const override { return kClassId; }

    HC_PROP_TEXT(LastError, 1)
    HC_PROP_LONG(ServerType, 2)
    HC_PROP_TEXT(VisibleLayers, 3)
    HC_PROP_TEXT(UnvisibleLayers, 4)
    BOOL ConnectToServer(const char* url) { return InvokeBool(5, {Text(url)}); }
    // GetURL is a method call without arguments, not a property read, hence InvokeString instead
    // of GetString.
    CString GetURL() { return InvokeString(10, {}); }
    BOOL ConnectToPellix(const char* url, const char* user, const char* password)
    {
        COleVariant r;
        // The 2 is the zero-based place of password after url and user. The answer in r is looked
        // at only if the call itself succeeded, so TRUE means that both went well.
        return InvokeSecret(11, {Text(url), Text(user), Text(password)}, 2, &r) && IsTrue(r);
    }
    BOOL ConnectToServerMap(const char* url) { return InvokeBool(12, {Text(url)}); }
    BOOL ConnectToVelk(const char* text) { return InvokeBool(13, {Text(text)}); }
    void SetThemeProperty(const char* a, const char* b, const char* c)
    {
        InvokeMethod(14, {Text(a), Text(b), Text(c)});
    }
    // The catalogue's members without a wrapper member (6 to 9, 15) are
    // invoked by id through this.
    void InvokeById(DISPID id) { InvokeMethod(id, {}); }
};

// The server can be described one property at a time or by one ServerParameters call with eight
// values. Both ways keep the password apart from the other texts, through PutSecret and
// InvokeSecret.
class PLUGIN_API CFotrix : public CHostedControl {
public:
    static constexpr const char* kClassId = "{DDC99FC7-5ABA-425E-A0DB-C52AD51D7CCA}";
    static constexpr const char* kProgId = "FOTRIX.FotrixCtrl.1";
    const char* ClassId() const override { return kClassId; }

    // The three image sizes are written out by hand because HC_PROP_LONG would also generate
    // setters for them.
    long GetImageWidth() { return GetLong(1); }
    long GetImageHeight() { return GetLong(2); }
    long GetImagePixels() { return GetLong(3); }
    HC_PROP_BOOL(DisplayImage, 4)
    HC_PROP_TEXT(ServerURL, 5)
    HC_PROP_LONG(ServerType, 6)
    HC_PROP_TEXT(ServerLayers, 7)
    HC_PROP_TEXT(ServerUser, 8)
    CString GetServerPassword() { return GetString(9); }
    // Not made with HC_PROP_TEXT, whose setter uses the ordinary Put. The pointer goes on as it
    // is, without the null replacement of that macro.
    void SetServerPassword(const char* v) { PutSecret(9, v); }
    HC_PROP_LONG(ServerImageType, 10)
    HC_PROP_LONG(ServerImageQuality, 11)
    HC_PROP_TEXT(ServerSRS, 12)
    BOOL ImageOpen(const char* path) { return InvokeBool(13, {Text(path)}); }
    void ImageClose() { InvokeMethod(14, {}); }
    BOOL ImageFlip(long axis) { return InvokeBool(16, {COleVariant(axis)}); }
    BOOL ServerParameters(const char* url, long type, const char* layers, const char* user, const char* password,
                          long imageType, long quality, const char* srs);
    BOOL QzLexecute(const char* command) { return InvokeBool(19, {Text(command)}); }
    // The request member has id 20 here but 18 in CVortana3DOverview, while execute is 19 in both.
    CString QzLrequest(const char* request) { return InvokeString(20, {Text(request)}); }
    BOOL VelkNewProject() { return InvokeBool(21, {}); }
    BOOL VelkLoadProject(const char* path) { return InvokeBool(22, {Text(path)}); }
};

// Has no kProgId, unlike the other controls, so code that needs that constant cannot be used with
// this class.
class PLUGIN_API CKinovo : public CHostedControl {
public:
    static constexpr const char* kClassId = "{7B10BACC-83FD-4841-B79D-EB0DEFDD4B60}";
    const char* ClassId() const override { return kClassId; }

    void CompressionReset() { InvokeMethod(1, {}); }
    // Its BOOL is the control's answer, unlike CompressionReset, which reports nothing back.
    BOOL CompressionChoose() { return InvokeBool(2, {}); }
    BOOL CompressionRead(const char* path) { return InvokeBool(3, {Text(path)}); }
    BOOL CompressionWrite(const char* path) { return InvokeBool(4, {Text(path)}); }
};

#undef HC_PROP_LONG
#undef HC_PROP_BOOL
#undef HC_PROP_DOUBLE
#undef HC_PROP_TEXT

}  // namespace plugin
