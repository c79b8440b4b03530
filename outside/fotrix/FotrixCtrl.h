// The map control: one open image per instance (decoded from memory, a file
// or a map server) and the vector-project commands, which go to an engine
// installed by whoever provides it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CString.h"
#include "Dispatch.h"
#include "ImageDecode.h"

#define FOTRIX_API __attribute__((visibility("default")))

// The automation truth values, as the rest of the system spells them.
using BOOL = int;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The vector-project side of the control. Until an engine is installed every
// command answers FALSE and every request an empty text.
class IFotrixQzlEngine {
public:
    virtual ~IFotrixQzlEngine() = default;
    virtual BOOL Execute(const CString& command) = 0;
    virtual CString Request(const CString& request) = 0;
    virtual BOOL NewProject() = 0;
    virtual BOOL LoadProject(const CString& path) = 0;
    // Server type 4 of ImageOpenFromServer: the engine's shown themes named
    // in `themes` (all shown ones when empty) drawn into the box.
    virtual BOOL Render(const std::vector<std::string>& themes, long width, long height, double xmin, double ymin,
                        double xmax, double ymax, fotrix::DecodedImage* out)
    {
        (void)themes, (void)width, (void)height, (void)xmin, (void)ymin, (void)xmax, (void)ymax, (void)out;
        return FALSE;
    }
};
// The engine every control gets unless a factory was set: the process's
// vector project (VectorProject.h).
FOTRIX_API std::unique_ptr<IFotrixQzlEngine> MakeVectorProjectEngine();
using FotrixQzlEngineFactory = std::function<std::unique_ptr<IFotrixQzlEngine>()>;
// Each control makes its own engine from the factory on first use; an empty
// factory removes it for controls made afterwards.
FOTRIX_API void SetFotrixQzlEngineFactory(FotrixQzlEngineFactory factory);

// The map server settings as ServerParameters gives them.
struct FotrixServer {
    CString url;
    long type = 0;
    CString layers;  // lines "layer" or "layer\style"
    CString user;
    CString password;
    long imageType = 0;
    long imageQuality = 0;
    CString srs;
};

class FOTRIX_API CFotrixCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "FOTRIX.FotrixCtrl.1";
    static constexpr const char* kClassId = "{DDC99FC7-5ABA-425E-A0DB-C52AD51D7CCA}";

    enum : DISPID {
        DISPID_IMAGEWIDTH = 1,
        DISPID_IMAGEHEIGHT = 2,
        DISPID_IMAGEPIXELS = 3,
        DISPID_DISPLAYIMAGE = 4,
        DISPID_SERVERURL = 5,
        DISPID_SERVERTYPE = 6,
        DISPID_SERVERLAYERS = 7,
        DISPID_SERVERUSER = 8,
        DISPID_SERVERPASSWORD = 9,
        DISPID_SERVERIMAGETYPE = 10,
        DISPID_SERVERIMAGEQUALITY = 11,
        DISPID_SERVERSRS = 12,
        DISPID_IMAGEOPEN = 13,
        DISPID_IMAGECLOSE = 14,
        DISPID_IMAGEOPENFROMBUFFER = 15,
        DISPID_IMAGEFLIP = 16,
        DISPID_IMAGEOPENFROMSERVER = 17,
        DISPID_SERVERPARAMETERS = 18,
        DISPID_QZLEXECUTE = 19,
        DISPID_QZLREQUEST = 20,
        DISPID_VELKNEWPROJECT = 21,
        DISPID_VELKLOADPROJECT = 22,
        DISPID_ABOUTBOX = -552,
    };

    CFotrixCtrl();
    ~CFotrixCtrl() override;

    long GetImageWidth() const;
    long GetImageHeight() const;
    // Address of the open image's pixels (0 when none), valid until the image
    // is closed or another one opened.
    int64_t GetImagePixels() const;
    void ImageClose();
    // A positive size: 4 bytes a pixel (blue, green, red, 255); a negated
    // size: 3 bytes a pixel (red, green, blue). Rows run top first.
    BOOL ImageOpenFromBuffer(const void* buffer, long size);
    BOOL ImageOpen(const CString& path);
    // Axis 1 reverses the rows, axis 0 the columns.
    BOOL ImageFlip(long axis);
    BOOL ServerParameters(const FotrixServer& server);
    FotrixServer GetServer() const;
    // Server type 1: a WMS GetMap of the box; type 2: the raster exchange
    // themes named by the layer lines, through the raster exchange client
    // (the first line on top); type 4: the vector project's themes.
    BOOL ImageOpenFromServer(long width, long height, double xmin, double ymin, double xmax, double ymax);

    BOOL QzLexecute(const CString& command);
    CString QzLrequest(const CString& request);
    BOOL VelkNewProject();
    BOOL VelkLoadProject(const CString& path);

    // The address of a map-server request for the box; empty when the server
    // type or the sizes give no request. Never holds the user or password.
    // With `transparent`, the service is asked for a transparent background.
    static std::string BuildGetMapUrl(const FotrixServer& server, long width, long height, double xmin, double ymin,
                                      double xmax, double ymax, bool transparent = false);
    // How the raster exchange client reaches the source of an address: an
    // "http://HOST[:PORT]" address over HTTP (port 80 when none), an existing
    // configuration database file (with or without a "#..." tail) in-process,
    // "HOST:PORT" over a socket. False for anything else.
    struct RasterExchangeAddress {
        std::string server;
        long port = 0;
        long http = 0;
    };
    static bool ParseRasterExchangeAddress(const std::string& address, RasterExchangeAddress* out);
    // The largest picture any control of this module decodes, in pixels
    // (0 or less: the default of 8192 x 8192).
    static void SetMaxImagePixels(int64_t pixels);
    static int64_t GetMaxImagePixels();
    // What the control was asked to do, one line per call that reaches the
    // outside (commands, requests, server settings and addresses), oldest
    // first. Passwords never appear.
    std::vector<std::string> Trace() const;

private:
    void RegisterMembers();
    BOOL OpenBytes(const uint8_t* bytes, size_t count, fotrix::PixelLayout layout);
    IFotrixQzlEngine* Engine();
    BOOL OpenFromRasterExchange(const FotrixServer& server, long width, long height, double xmin, double ymin,
                                double xmax, double ymax);
    void CloseRasterExchange();
    void AddTrace(std::string line);

    mutable std::mutex m_mu;
    fotrix::DecodedImage m_image;
    bool m_displayImage = false;
    FotrixServer m_server;
    std::unique_ptr<IFotrixQzlEngine> m_engine;
    bool m_engineTried = false;
    std::vector<std::string> m_trace;
    // The raster exchange connection of the last type-2 request, kept while
    // the address and login stay the same (a socket login takes a while);
    // one request at a time goes through it.
    std::mutex m_plxMu;
    long m_plxIndex = -1;
    std::string m_plxKey;
};
