/*
 * Holds the process-wide MrSID and ECW decoders, splits stream addresses and reads the
 * georeference of an ECW file. One lock guards both decoder pointers. A getter returns its own
 * shared reference, so a decoder replaced meanwhile lives until its last user lets go.
 */
#include "OnDemandDecoders.h"

#include <mutex>

#include "QzimageEcw.h"

namespace qzimage {

namespace {
std::mutex g_decoderLock;
std::shared_ptr<IMrSidDecoder> g_mrSid;
std::shared_ptr<IEcwDecoder> g_ecw;
}  // namespace

bool IEcwDecoder::BreakdownUrl(const std::string& url, std::string* protocol, std::string* host, std::string* file)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return false;
    const size_t hostStart = colon + 3;
    const size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos || slash == hostStart) return false;
    if (protocol) *protocol = url.substr(0, colon + 1);
    if (host) *host = url.substr(hostStart, slash - hostStart);
    if (file) *file = url.substr(slash + 1);
    return true;
}

void SetMrSidDecoder(std::shared_ptr<IMrSidDecoder> decoder)
{
    std::lock_guard<std::mutex> lock(g_decoderLock);
    g_mrSid = std::move(decoder);
}

std::shared_ptr<IMrSidDecoder> CurrentMrSidDecoder()
{
    std::lock_guard<std::mutex> lock(g_decoderLock);
    return g_mrSid;
}

void SetEcwDecoder(std::shared_ptr<IEcwDecoder> decoder)
{
    std::lock_guard<std::mutex> lock(g_decoderLock);
    g_ecw = std::move(decoder);
}

std::shared_ptr<IEcwDecoder> CurrentEcwDecoder()
{
    std::lock_guard<std::mutex> lock(g_decoderLock);
    return g_ecw;
}

int ReadEcwGeoref(const char* fileName, double* x, double* y, double* cell)
{
    if (cell) *cell = 1.0;
    if (x) *x = 0.0;
    if (y) *y = 0.0;
    // Declared before view, so the view is destroyed first, while its decoder is still held.
    const std::shared_ptr<IEcwDecoder> decoder = CurrentEcwDecoder();
    if (!decoder || !fileName) return 0;
    std::unique_ptr<IEcwView> view = decoder->NewView();
    if (!view || view->Open(NormaliseEcwName(CString(fileName), nullptr).c_str()) != 0) return 0;
    int result = 0;
    if (view->Bands() == 1 || view->Bands() == 3) {
        double wx = 0, wy = 0;
        view->DatasetToWorld(0, 0, &wx, &wy);
        if (x) *x = wx;
        if (y) *y = wy;
        if (cell) *cell = view->CellIncrementX();
        result = 1;
    }
    // Reached for every band count, so a view that opened is closed even when the result is 0.
    view->Close();
    return result;
}

}  // namespace qzimage
