#include "AviCodecs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "VideoCompressionOptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

uint32_t Upper4(uint32_t fourcc)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (fourcc >> (8 * i)) & 0xFF;
        out |= static_cast<uint32_t>(std::toupper(static_cast<int>(c))) << (8 * i);
    }
    return out;
}

const AVOutputFormat* AviFormat()
{
    static const AVOutputFormat* format = av_guess_format("avi", nullptr, nullptr);
    return format;
}

// A software encoder the writer can feed: not experimental, not a hardware
// wrapper, and with a pixel layout that the scaler can produce (or none
// listed, as raw video).
bool UsableEncoder(const AVCodec* codec)
{
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO || !av_codec_is_encoder(codec)) return false;
    if (codec->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE)) return false;
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedOutput(*f)) return true;
    }
    return false;
}

bool AviTakes(AVCodecID id)
{
    return AviFormat() && avformat_query_codec(AviFormat(), id, FF_COMPLIANCE_NORMAL) == 1;
}

const AVCodecTag* const* RiffTags()
{
    static const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    return tags;
}

AviCodecChoice Mpeg4Fallback()
{
    AviCodecChoice c;
    c.fourcc = MakeFourcc('F', 'M', 'P', '4');
    c.fallback = true;
    if (UsableEncoder(avcodec_find_encoder_by_name("mpeg4"))) c.encoder = "mpeg4";
    return c;
}

}  // namespace

std::string FourccText(uint32_t fourcc)
{
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        const int c = static_cast<int>((fourcc >> (8 * i)) & 0xFF);
        if (std::isprint(c)) s[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return s;
}

AviCodecChoice MapAviCodec(uint32_t fourcc)
{
    const uint32_t upper = Upper4(fourcc);
    if (upper == MakeFourcc('M', 'S', 'V', 'C') || upper == MakeFourcc('C', 'R', 'A', 'M')) {
        if (UsableEncoder(avcodec_find_encoder_by_name("msvideo1")))
            return AviCodecChoice{"msvideo1", MakeFourcc('M', 'S', 'V', 'C'), false};
        return Mpeg4Fallback();
    }
    if (upper == MakeFourcc('M', 'P', 'G', '4')) {
        AviCodecChoice c = Mpeg4Fallback();
        c.fallback = false;  // the agreed encoder of this code, not a replacement
        return c;
    }
    // "DIB " is how the Windows codec dialog names full (uncompressed)
    // frames; in the file they carry no code at all.
    if (upper == MakeFourcc('D', 'I', 'B', ' ')) fourcc = 0;
    const AVCodecID id = av_codec_get_id(RiffTags(), fourcc);
    if (id != AV_CODEC_ID_NONE && AviTakes(id)) {
        const AVCodec* codec = avcodec_find_encoder(id);
        if (UsableEncoder(codec)) return AviCodecChoice{codec->name, fourcc, false};
    }
    return Mpeg4Fallback();
}

std::vector<AviEncoderInfo> ListAviEncoders()
{
    std::vector<AviEncoderInfo> out;
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (!UsableEncoder(codec) || !AviTakes(codec->id)) continue;
        if (avcodec_find_encoder(codec->id) != codec) continue;  // one per codec
        uint32_t fourcc = 0;
        if (codec->id == AV_CODEC_ID_MSVIDEO1)
            fourcc = MakeFourcc('M', 'S', 'V', 'C');
        else if (codec->id == AV_CODEC_ID_MPEG4)
            fourcc = MakeFourcc('F', 'M', 'P', '4');
        else if (codec->id == AV_CODEC_ID_RAWVIDEO)
            fourcc = MakeFourcc('D', 'I', 'B', ' ');
        else if (!av_codec_get_tag2(RiffTags(), codec->id, &fourcc))
            continue;
        // Listed only when the code leads back to this very encoder.
        if (MapAviCodec(fourcc).encoder != codec->name) continue;
        out.push_back(AviEncoderInfo{codec->name, codec->long_name ? codec->long_name : codec->name, fourcc});
    }
    // In the order the dialog shows them: by description, ignoring case.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::sort(out.begin(), out.end(),
              [&](const AviEncoderInfo& a, const AviEncoderInfo& b) { return lower(a.description) < lower(b.description); });
    return out;
}
