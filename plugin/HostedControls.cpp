/*
 * Packs C++ arguments into variants, invokes a member of the hosted control by its dispatch id
 * and, GetIDispatch apart, turns the answer into a BOOL. Calls that only send values go straight
 * to InvokeBool. Calls that bring doubles back hand Invoke pointers to local variants, and
 * OutDoubles copies these to the caller's pointers once Invoke has returned. The two calls that
 * carry a password use InvokeSecret, which is also told the password's position in the list.
 * Nothing is kept here between calls.
 */
#include "HostedControls.h"

namespace plugin {

namespace {
// Reads the by-reference outs back into the caller's doubles.
BOOL OutDoubles(bool ok, const COleVariant& result, std::vector<COleVariant>& outs, std::vector<double*> targets)
{
    // outs needs at least as many entries as targets, in the same order, because the index pairs
    // them.
    for (size_t i = 0; i < targets.size(); ++i) {
        // A caller may pass null for a value it does not want; the other values keep their places.
        if (!targets[i]) continue;
        double d = 0;
        // After a failed call, or for a variant that does not convert, the target is set to 0.0,
        // so the caller's old value never survives.
        DispArg a(outs[i]);
        *targets[i] = ok && DispArgToDouble(a, &d) ? d : 0.0;
    }
    long l = 0;
    DispArg r(result);
    // TRUE needs both a call that went through and a non-zero answer from the control; the doubles
    // above are written either way.
    return ok && DispArgToLong(r, &l) && l != 0 ? TRUE : FALSE;
}
}  // namespace

BOOL CVortana3DViewer::GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll,
                                         double* pitch, double* cameraV, double* cameraH)
{
    // Sized once, before pointers to the elements are taken: growing the vector later would leave
    // those pointers dangling.
    std::vector<COleVariant> outs(8);
    std::vector<DispArg> args;
    for (auto& o : outs) args.push_back(DispArg::Out(&o));
    COleVariant r;
    bool ok = Invoke(61, DISPATCH_METHOD, std::move(args), &r);
    // The target order must match the out arguments by position. Roll comes before pitch here,
    // while FlyGetAirplane has pitch before roll.
    return OutDoubles(ok, r, outs, {x, y, z, heading, roll, pitch, cameraV, cameraH});
}

BOOL CVortana3DViewer::SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch,
                                         double cameraV, double cameraH)
{
    return InvokeBool(62, {COleVariant(x), COleVariant(y), COleVariant(z), COleVariant(heading), COleVariant(roll),
                           COleVariant(pitch), COleVariant(cameraV), COleVariant(cameraH)});
}

BOOL CVortana3DViewer::MovieStart(const char* path, long repetitions, long fps, long frameLimit, const char* overlay,
                                  long transparent, BOOL showFly, BOOL showOverview, long dx1, long dy1, long dx2,
                                  long dy2)
{
    return InvokeBool(73, {Text(path), COleVariant(repetitions), COleVariant(fps), COleVariant(frameLimit),
                           Text(overlay), COleVariant(transparent), Bool(showFly), Bool(showOverview),
                           COleVariant(dx1), COleVariant(dy1), COleVariant(dx2), COleVariant(dy2)});
}

BOOL CVortana3DViewer::FlySetAirplane(double x, double y, double z, double yaw, double pitch, double roll)
{
    return InvokeBool(89, {COleVariant(x), COleVariant(y), COleVariant(z), COleVariant(yaw), COleVariant(pitch),
                           COleVariant(roll)});
}

BOOL CVortana3DViewer::FlyGetAirplane(double* x, double* y, double* z, double* yaw, double* pitch, double* roll)
{
    std::vector<COleVariant> outs(6);
    std::vector<DispArg> args;
    for (auto& o : outs) args.push_back(DispArg::Out(&o));
    COleVariant r;
    bool ok = Invoke(90, DISPATCH_METHOD, std::move(args), &r);
    return OutDoubles(ok, r, outs, {x, y, z, yaw, pitch, roll});
}

BOOL CVortana3DViewer::FlyGetCameraAngles(double* v, double* h)
{
    // Two outs are few enough to list by hand; the rule of a fixed size before taking addresses
    // holds here too.
    std::vector<COleVariant> outs(2);
    std::vector<DispArg> args{DispArg::Out(&outs[0]), DispArg::Out(&outs[1])};
    COleVariant r;
    bool ok = Invoke(94, DISPATCH_METHOD, std::move(args), &r);
    return OutDoubles(ok, r, outs, {v, h});
}

BOOL CVortana3DViewer::EventObjectSetDefaultColor(const char* theme, long r, long g, long b, long a)
{
    return InvokeBool(118, {Text(theme), COleVariant(r), COleVariant(g), COleVariant(b), COleVariant(a)});
}

IDispatch* CVortana3DViewer::GetIDispatch()
{
    COleVariant r;
    // A failed call gives null, so the caller has to test the pointer before using it.
    if (!Invoke(126, DISPATCH_METHOD, {}, &r)) return nullptr;
    // A control that does not answer with a dispatch pointer is its own.
    return GetDispatch();
}

BOOL CVortana3DViewer::POIadd(long id, double x, double y, double z, double w, double h, const char* picture,
                              short r, short g, short b, short alpha)
{
    // The colour parts are sent as 16-bit variants, while id is sent as a long.
    return InvokeBool(130, {COleVariant(id), COleVariant(x), COleVariant(y), COleVariant(z), COleVariant(w),
                            COleVariant(h), Text(picture), COleVariant(int16_t(r)), COleVariant(int16_t(g)),
                            COleVariant(int16_t(b)), COleVariant(int16_t(alpha))});
}

BOOL CVortana3DViewer::POIaddHBITMAP(long id, double x, double y, double z, double w, double h, long bitmap,
                                     short r, short g, short b, short alpha)
{
    // Same list as POIadd, except that position 6 holds the bitmap handle as a long instead of the
    // picture's path.
    return InvokeBool(137, {COleVariant(id), COleVariant(x), COleVariant(y), COleVariant(z), COleVariant(w),
                            COleVariant(h), COleVariant(bitmap), COleVariant(int16_t(r)), COleVariant(int16_t(g)),
                            COleVariant(int16_t(b)), COleVariant(int16_t(alpha))});
}

BOOL CVortana3DViewer::RasterOverlay(const char* url, long type, const char* layers, const char* user,
                                     const char* password, long imageType, long quality, const char* srs)
{
    COleVariant r;
    // The 4 after the list is the zero-based place of password: url 0, type 1, layers 2, user 3,
    // password 4. It must move with the list.
    bool ok = InvokeSecret(136, {Text(url), COleVariant(type), Text(layers), Text(user), Text(password),
                                 COleVariant(imageType), COleVariant(quality), Text(srs)},
                           4, &r);
    long l = 0;
    DispArg a(r);
    return ok && DispArgToLong(a, &l) && l ? TRUE : FALSE;
}

BOOL CFotrix::ServerParameters(const char* url, long type, const char* layers, const char* user, const char* password,
                               long imageType, long quality, const char* srs)
{
    COleVariant r;
    // Takes the same eight arguments as RasterOverlay, under id 18 of this control, so the
    // password is at place 4 again.
    bool ok = InvokeSecret(18, {Text(url), COleVariant(type), Text(layers), Text(user), Text(password),
                                COleVariant(imageType), COleVariant(quality), Text(srs)},
                           4, &r);
    long l = 0;
    DispArg a(r);
    return ok && DispArgToLong(a, &l) && l ? TRUE : FALSE;
}

}  // namespace plugin
