/*
 * Collects facts about a finished movie in two independent ways. ReadAvi lets FFmpeg open, demux
 * and decode the file and reports stream parameters, packets, key frames and the first picture.
 * ReadStreamHeader uses no FFmpeg and picks fields out of the raw bytes, among them buffer size
 * and quality, which ReadAvi does not report. Neither throws its own error: on failure the result
 * keeps its defaults, so callers look at opened or found first.
 */
#include "AviReadBack.h"

#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

AviReadBack ReadAvi(const std::string& path)
{
    AviReadBack out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    // The movies hold a single video stream, so any other number counts as not opened.
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams != 1) {
        avformat_close_input(&fmt);
        return out;
    }
    AVStream* st = fmt->streams[0];
    out.opened = true;
    out.format = fmt->iformat->name;
    out.codec = avcodec_get_name(st->codecpar->codec_id);
    out.codecTag = st->codecpar->codec_tag;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    out.rateNum = st->r_frame_rate.num;
    out.rateDen = st->r_frame_rate.den;
    out.timeBaseNum = st->time_base.num;
    out.timeBaseDen = st->time_base.den;
    if (const AVDictionaryEntry* t = av_dict_get(st->metadata, "title", nullptr, 0)) out.title = t->value;

    // Without a usable decoder ctx ends up null. Packets and key frames are still counted then,
    // while decodedFrames stays 0.
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx && (avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, dec, nullptr) < 0))
        avcodec_free_context(&ctx);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Empties the decoder after each packet, since one packet may yield no picture or several.
    // Only the first picture is converted to RGB; the rest are just counted.
    auto take = [&] {
        while (ctx && avcodec_receive_frame(ctx, frame) == 0) {
            if (out.decodedFrames++ == 0) {
                out.firstRgb.assign(static_cast<size_t>(frame->width) * frame->height * 3, 0);
                SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                 frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                                 nullptr, nullptr);
                uint8_t* dst[4] = {out.firstRgb.data(), nullptr, nullptr, nullptr};
                int dstStride[4] = {frame->width * 3, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                sws_freeContext(sws);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0 && pkt->size > 0) {
            // Stored before the counter goes up, so the first packet has index 0.
            if (pkt->flags & AV_PKT_FLAG_KEY) out.keyFrames.push_back(out.packets);
            ++out.packets;
            if (ctx) avcodec_send_packet(ctx, pkt);
            take();
        }
        av_packet_unref(pkt);
    }
    if (ctx) {
        // A null packet tells the decoder that the input has ended, and it then hands out the
        // pictures it was holding back.
        avcodec_send_packet(ctx, nullptr);
        take();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

namespace {

uint32_t Le32(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would land in the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

AviStreamHeader ReadStreamHeader(const std::string& path)
{
    AviStreamHeader h;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream header is the first "strh" chunk in the header list.
    const size_t at = bytes.find("strh");
    if (at == std::string::npos || at + 8 + 48 > bytes.size() || bytes.compare(at + 8, 4, "vids") != 0) return h;
    // Skips the chunk's tag and its size, 4 bytes each. The offsets below count from "vids"; the
    // last field read ends at 44, inside the 48 bytes checked above.
    const size_t d = at + 8;
    h.found = true;
    h.fccHandler = Le32(bytes, d + 4);
    h.scale = Le32(bytes, d + 20);
    h.rate = Le32(bytes, d + 24);
    h.length = Le32(bytes, d + 32);
    h.suggestedBufferSize = Le32(bytes, d + 36);
    h.quality = Le32(bytes, d + 40);
    return h;
}
