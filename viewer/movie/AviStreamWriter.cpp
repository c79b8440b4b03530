/*
 * Encodes pictures with FFmpeg and writes them into an AVI file. The calls must come in the order
 * OpenFile, CreateStream, MakeCompressed, SetFormat, Write for the frames, then Finish; they check
 * the shared Impl to see whether the earlier step was done. MakeCompressed just notes the wishes,
 * and SetFormat opens the encoder and writes the file header. Finish completes the file, then
 * reopens it to change two header fields. TryEncoder runs the same encoder set-up without a file.
 */
#include "AviStreamWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "AviCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Built byte by byte, so neither the host's byte order nor alignment matters: 00 01 00 00 reads as
// 256.
uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Finds the video stream header inside the file's header list ("RIFF" "AVI "
// > LIST "hdrl" > LIST "strl" > "strh" of type "vids") and stores the
// suggested buffer size and the quality in it. The muxer writes its own
// values there (the largest chunk, quality -1).
bool PatchStreamHeader(const std::string& path, uint32_t suggestedBufferSize, uint32_t quality)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // The search covers the first 64 KiB. A stream header beyond that is not found and the
    // function answers false.
    std::vector<uint8_t> head(65536);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    bool done = false;
    if (got >= 12 && IsId(head.data(), "RIFF") && IsId(head.data() + 8, "AVI ")) {
        const size_t end = static_cast<size_t>(got);
        // Lists to descend into, walked as (begin, end) ranges.
        std::vector<std::pair<size_t, size_t>> ranges{{12, end}};
        while (!ranges.empty() && !done) {
            // A copy, not a reference: pop_back and the emplace_back below would leave a reference
            // dangling.
            auto [pos, stop] = ranges.back();
            ranges.pop_back();
            while (pos + 8 <= stop && !done) {
                const uint32_t size = LoadLe32(head.data() + pos + 4);
                const size_t data = pos + 8;
                // RIFF chunks are padded to an even length. A chunk at 100 with size 5 has its
                // data at 108 and its successor at 114.
                const size_t next = data + size + (size & 1);
                if (IsId(head.data() + pos, "LIST") && data + 4 <= stop) {
                    // The inner range is clipped to the bytes at hand, so a list that claims more
                    // than was read cannot lead past the buffer.
                    if (IsId(head.data() + data, "hdrl") || IsId(head.data() + data, "strl"))
                        ranges.emplace_back(data + 4, std::min<size_t>(stop, data + size));
                } else if (IsId(head.data() + pos, "strh") && size >= 48 && data + 48 <= stop &&
                           IsId(head.data() + data, "vids")) {
                    // The two fields are neighbours, at offsets 36 and 40 of the stream header, so
                    // one write of eight bytes sets both.
                    uint8_t fields[8];
                    StoreLe32(fields, suggestedBufferSize);
                    StoreLe32(fields + 4, quality);
                    done = ::pwrite(fd, fields, sizeof fields, static_cast<off_t>(data + 36)) == 8;
                }
                // Ends the walk if the sum wraps round where size_t has 32 bits; otherwise it
                // could loop forever.
                if (next <= pos) break;
                pos = next;
            }
        }
    }
    if (::close(fd) != 0) done = false;
    return done;
}

AVPixelFormat SourceFormat(int bitsPerPixel)
{
    // Both layouts hold blue, green, red in memory order. The fourth byte of a 32-bit pixel is
    // ignored, so alpha has no effect.
    return bitsPerPixel == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
}

// The encoder's input layout nearest to the source among those the scaler
// can produce.
AVPixelFormat InputFormat(const AVCodec* codec, AVPixelFormat source)
{
    if (!codec->pix_fmts) return AV_PIX_FMT_BGR24;  // raw frames: the classic 24-bit rows
    std::vector<AVPixelFormat> usable;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedOutput(*f)) usable.push_back(*f);
    }
    if (usable.empty()) return AV_PIX_FMT_NONE;
    // FFmpeg's search needs the list to end with this marker.
    usable.push_back(AV_PIX_FMT_NONE);
    return avcodec_find_best_pix_fmt_of_list(usable.data(), source, 0, nullptr);
}

// Quality 0..10000 onto the fixed quantiser of the encoders that have one
// (the MPEG and JPEG families): 10000 -> 1 (finest), 0 -> 31, linear.
// Encoders without that control ignore it; above 10000 ("default") nothing
// is set.
void ApplyQuality(AVCodecContext* enc, uint32_t quality)
{
    if (quality > 10000) return;
    // The 5000 rounds to the nearest step. Quality 7500 gives (2500 × 30 + 5000) / 10000 = 8, so
    // the quantiser is 9.
    const int qscale = 1 + static_cast<int>((10000 - quality) * 30 + 5000) / 10000;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // FFmpeg expects this field in lambda units, not as a plain quantiser.
    enc->global_quality = qscale * FF_QP2LAMBDA;
    enc->qmin = std::min(enc->qmin, qscale);  // the encoders' floor is 2 unless lowered
}

// Has no destructor: whoever holds it must free enc. The codec belongs to FFmpeg and is not freed.
struct EncoderSetup {
    const AVCodec* codec = nullptr;
    AVCodecContext* enc = nullptr;
    uint32_t fourcc = 0;
    std::string name;
};

// Fills in the context without opening it. Once allocated, the context is left in the setup for
// the caller to free, even if opening fails later.
HRESULT PrepareEncoder(EncoderSetup& s, uint32_t fourcc, uint32_t quality, int keyFrameEvery, int width, int height,
                       int rate)
{
    const AviCodecChoice choice = MapAviCodec(fourcc);
    if (choice.encoder.empty()) return AVIERR_NOCOMPRESSOR;
    s.codec = avcodec_find_encoder_by_name(choice.encoder.c_str());
    if (!s.codec) return AVIERR_NOCOMPRESSOR;
    s.enc = avcodec_alloc_context3(s.codec);
    if (!s.enc) return AVIERR_MEMORY;
    s.fourcc = choice.fourcc;
    s.name = choice.encoder;
    AVCodecContext* enc = s.enc;
    enc->width = width;
    enc->height = height;
    // One tick is one frame, so a frame's number can serve as its timestamp.
    enc->time_base = AVRational{1, rate};
    enc->framerate = AVRational{rate, 1};
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->codec_tag = choice.fourcc;
    // An interval of 0 means the writer's usual 15. msvideo1 takes its
    // interval from keyint_min, counting the frames between two key frames
    // (a key frame every keyint_min + 1); the others from gop_size.
    const int interval = keyFrameEvery > 0 ? keyFrameEvery : 15;
    enc->gop_size = interval;
    enc->keyint_min = s.codec->id == AV_CODEC_ID_MSVIDEO1 ? interval - 1 : interval;
    enc->max_b_frames = 0;  // frames leave the encoder in the order they came
    enc->thread_count = 0;  // as many as FFmpeg picks, as its command line does
    ApplyQuality(enc, quality);
    return AVIERR_OK;
}

HRESULT OpenEncoder(EncoderSetup& s, AVPixelFormat source, AVPixelFormat* input)
{
    const AVPixelFormat in = InputFormat(s.codec, source);
    if (in == AV_PIX_FMT_NONE) return AVIERR_UNSUPPORTED;
    s.enc->pix_fmt = in;
    // These layouts use the full 0 to 255 range, and the encoder is told so to match.
    if (in == AV_PIX_FMT_YUVJ420P || in == AV_PIX_FMT_YUVJ422P || in == AV_PIX_FMT_YUVJ444P)
        s.enc->color_range = AVCOL_RANGE_JPEG;
    const int rc = avcodec_open2(s.enc, s.codec, nullptr);
    // An encoder that does not open has refused the size or the settings
    // (some answer -1, which would read as EPERM).
    if (rc == AVERROR(ENOMEM)) return AVIERR_MEMORY;
    if (rc < 0) return AVIERR_UNSUPPORTED;
    if (input) *input = in;
    return AVIERR_OK;
}

}  // namespace

HRESULT AviResultFromFFmpeg(int averror)
{
    if (averror >= 0) return AVIERR_OK;
    if (averror == AVERROR(ENOMEM)) return AVIERR_MEMORY;
    if (averror == AVERROR_ENCODER_NOT_FOUND) return AVIERR_NOCOMPRESSOR;
    if (averror == AVERROR(EINVAL) || averror == AVERROR(ENOSYS) || averror == AVERROR_PATCHWELCOME ||
        averror == AVERROR(ERANGE) || averror == AVERROR(EDOM))
        return AVIERR_UNSUPPORTED;
    // Turns the value back into a plain errno. FFmpeg's own tagged errors match none of the cases
    // and end in the default.
    switch (AVUNERROR(averror)) {
    case EIO:
    case ENOSPC:
    case EPIPE:
    case EFBIG:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case EBADF:
        return AVIERR_FILEWRITE;
    default:
        return AVIERR_ERROR;
    }
}

// Everything FFmpeg allocates for a movie, plus flags for the steps already taken. The fourcc here
// is the code asked for, while the one in setup is the code stored in the file.
struct CAviStreamWriter::Impl {
    std::string path;
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    EncoderSetup setup;
    AVPixelFormat input = AV_PIX_FMT_NONE;
    SwsContext* sws24 = nullptr;  // one converter per source depth
    SwsContext* sws32 = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0, rate = 0;
    uint32_t fourcc = 0;
    uint32_t quality = 0;
    int keyFrameEvery = 15;
    bool compressed = false;
    bool fileOpen = false;
    bool header = false;
    // Counts frames the encoder accepted; written counts those whose packets also went out without
    // an error.
    int64_t nextPts = 0;
    int written = 0;

    // Can be called repeatedly, since each pointer is nulled. The file is closed before its
    // context is freed, because freeing the context does not close it. The encoder's name and code
    // survive for later queries.
    void Free()
    {
        sws_freeContext(sws24);
        sws_freeContext(sws32);
        sws24 = sws32 = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&setup.enc);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        stream = nullptr;
    }

    // Everything the encoder has ready goes into the file.
    HRESULT Drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(setup.enc, packet);
            // The encoder wants another frame, or has been flushed to its end. Neither is a
            // failure.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return AVIERR_OK;
            if (rc < 0) return AviResultFromFFmpeg(rc);
            // The muxer may pick its own time base when it writes the header, so encoder ticks
            // must be converted.
            av_packet_rescale_ts(packet, setup.enc->time_base, stream->time_base);
            if (packet->duration == 0) packet->duration = av_rescale_q(1, setup.enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrc = av_write_frame(fmt, packet);
            // Released before the result is examined, so the packet is empty again on the error
            // paths too.
            av_packet_unref(packet);
            if (wrc < 0) return fmt->pb && fmt->pb->error < 0 ? AVIERR_FILEWRITE : AviResultFromFFmpeg(wrc);
            // Output is buffered, so a disk error can be recorded here even though the muxer call
            // succeeded.
            if (fmt->pb && fmt->pb->error < 0) return AVIERR_FILEWRITE;
        }
    }
};

CAviStreamWriter::CAviStreamWriter() : m(std::make_unique<Impl>())
{
    // FFmpeg's notes and warnings (thread counts, converter details) are no
    // news to a movie's user; errors still show. A level someone set on
    // purpose is left alone.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
}

CAviStreamWriter::~CAviStreamWriter() { Abandon(); }

const std::string& CAviStreamWriter::EncoderName() const { return m->setup.name; }
uint32_t CAviStreamWriter::StoredFourcc() const { return m->setup.fourcc; }
int CAviStreamWriter::FramesWritten() const { return m->written; }
bool CAviStreamWriter::HeaderWritten() const { return m->header; }
const std::string& CAviStreamWriter::Path() const { return m->path; }

HRESULT CAviStreamWriter::OpenFile(const std::string& path)
{
    if (m->fmt || path.empty()) return AVIERR_BADPARAM;
    const int rc = avformat_alloc_output_context2(&m->fmt, nullptr, "avi", nullptr);
    if (rc < 0 || !m->fmt) return AviResultFromFFmpeg(rc < 0 ? rc : AVERROR(ENOMEM));
    // Always the plain file protocol: a path is never read as an address
    // ("http:", "pipe:" and the like).
    const std::string url = "file:" + path;
    const int orc = avio_open(&m->fmt->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (orc < 0) {
        avformat_free_context(m->fmt);
        m->fmt = nullptr;
        return AVIERR_FILEOPEN;
    }
    m->path = path;
    m->fileOpen = true;
    return AVIERR_OK;
}

HRESULT CAviStreamWriter::CreateStream(int width, int height, int rate, const std::string& name)
{
    if (!m->fmt || m->stream) return AVIERR_BADHANDLE;
    if (width <= 0 || height <= 0 || rate <= 0 || width > 32768 || height > 32768) return AVIERR_BADPARAM;
    m->stream = avformat_new_stream(m->fmt, nullptr);
    if (!m->stream) return AVIERR_MEMORY;
    m->stream->time_base = AVRational{1, rate};
    m->stream->avg_frame_rate = AVRational{rate, 1};
    m->stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    m->stream->codecpar->width = width;
    m->stream->codecpar->height = height;
    if (!name.empty()) av_dict_set(&m->stream->metadata, "title", name.c_str(), 0);
    m->width = width;
    m->height = height;
    m->rate = rate;
    return AVIERR_OK;
}

HRESULT CAviStreamWriter::MakeCompressed(uint32_t fourcc, uint32_t quality, int keyFrameEvery)
{
    // Neither Finish nor Abandon clears compressed, so a writer serves one movie.
    if (!m->stream || m->setup.enc || m->compressed) return AVIERR_BADHANDLE;
    m->fourcc = fourcc;
    m->quality = quality;
    m->keyFrameEvery = keyFrameEvery > 0 ? keyFrameEvery : 15;
    m->compressed = true;
    return AVIERR_OK;
}

HRESULT CAviStreamWriter::SetFormat(int bitsPerPixel)
{
    if (!m->compressed || m->header) return AVIERR_BADHANDLE;
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return AVIERR_UNSUPPORTED;
    // Frees a context left by an earlier failed call, since PrepareEncoder overwrites the pointer.
    avcodec_free_context(&m->setup.enc);
    HRESULT hr = PrepareEncoder(m->setup, m->fourcc, m->quality, m->keyFrameEvery, m->width, m->height, m->rate);
    if (hr == AVIERR_OK) hr = OpenEncoder(m->setup, SourceFormat(bitsPerPixel), &m->input);
    if (hr != AVIERR_OK) return hr;
    // Must follow the opening of the encoder, which can produce extra header data that the muxer
    // needs.
    int rc = avcodec_parameters_from_context(m->stream->codecpar, m->setup.enc);
    if (rc < 0) return AviResultFromFFmpeg(rc);
    // Set after the copy above, which writes this field as well.
    m->stream->codecpar->codec_tag = m->setup.fourcc;
    m->frame = av_frame_alloc();
    m->packet = av_packet_alloc();
    if (!m->frame || !m->packet) return AVIERR_MEMORY;
    m->frame->format = m->input;
    m->frame->width = m->width;
    m->frame->height = m->height;
    // Allocates from the format and size, so those have to be set first.
    rc = av_frame_get_buffer(m->frame, 0);
    if (rc < 0) return AviResultFromFFmpeg(rc);
    rc = avformat_write_header(m->fmt, nullptr);
    if (rc < 0) return m->fmt->pb && m->fmt->pb->error < 0 ? AVIERR_FILEWRITE : AviResultFromFFmpeg(rc);
    // From here on Abandon keeps the file instead of deleting it.
    m->header = true;
    return AVIERR_OK;
}

HRESULT CAviStreamWriter::Write(const uint8_t* top, ptrdiff_t stride, int bitsPerPixel)
{
    if (!m->header) return AVIERR_BADHANDLE;
    if (!top || (bitsPerPixel != 24 && bitsPerPixel != 32)) return AVIERR_BADPARAM;
    // A reference, so that a converter made here is stored and reused for later frames of the same
    // depth.
    SwsContext*& sws = bitsPerPixel == 32 ? m->sws32 : m->sws24;
    if (!sws)
        sws = sws_getContext(m->width, m->height, SourceFormat(bitsPerPixel), m->width, m->height, m->input,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return AVIERR_UNSUPPORTED;
    // The encoder may still hold the previous picture's buffer. This gives the frame its own copy
    // in that case, so the conversion does not overwrite it.
    int rc = av_frame_make_writable(m->frame);
    if (rc < 0) return AviResultFromFFmpeg(rc);
    // The scaler takes strides as int. Negative ones are allowed and walk up through memory from
    // the top row.
    if (stride > INT_MAX || stride < -INT_MAX) return AVIERR_BADPARAM;
    const uint8_t* planes[4] = {top, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(sws, planes, strides, 0, m->height, m->frame->data, m->frame->linesize);
    m->frame->pts = m->nextPts;
    // A fixed quantiser is read from each frame.
    m->frame->quality = (m->setup.enc->flags & AV_CODEC_FLAG_QSCALE) ? m->setup.enc->global_quality : 0;
    // Asks for a key frame at 0, 15, 30 and so on with an interval of 15. MakeCompressed keeps the
    // interval above zero, so the remainder is defined.
    m->frame->pict_type = m->nextPts % m->keyFrameEvery == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    rc = avcodec_send_frame(m->setup.enc, m->frame);
    if (rc < 0) return AviResultFromFFmpeg(rc);
    // Advanced after the encoder took the frame, so a refused frame leaves no gap in the
    // timestamps.
    ++m->nextPts;
    const HRESULT hr = m->Drain();
    if (hr != AVIERR_OK) return hr;
    ++m->written;
    return AVIERR_OK;
}

HRESULT CAviStreamWriter::Finish(uint32_t suggestedBufferSize, uint32_t quality)
{
    if (!m->header) {
        Abandon();
        return AVIERR_BADHANDLE;
    }
    HRESULT hr = AVIERR_OK;
    // A null frame starts the flush, and Drain then collects whatever the encoder still held.
    if (avcodec_send_frame(m->setup.enc, nullptr) >= 0) hr = m->Drain();
    // Written even if the flush failed, so the frames already stored get their index. The first
    // error is the one reported.
    const int trc = av_write_trailer(m->fmt);
    if (hr == AVIERR_OK && trc < 0) hr = AVIERR_FILEWRITE;
    if (m->fmt->pb && m->fmt->pb->error < 0 && hr == AVIERR_OK) hr = AVIERR_FILEWRITE;
    // Closed here rather than in Free because closing writes out the last buffered bytes and its
    // result matters. The pointer is nulled, so Free does not close it again.
    const int crc = avio_closep(&m->fmt->pb);
    if (hr == AVIERR_OK && crc < 0) hr = AVIERR_FILEWRITE;
    m->Free();
    m->header = false;
    m->fileOpen = false;
    // Comes after the close, since the muxer writes its own values into the same fields while
    // finishing.
    if (hr == AVIERR_OK && !PatchStreamHeader(m->path, suggestedBufferSize, quality)) hr = AVIERR_FILEWRITE;
    return hr;
}

void CAviStreamWriter::Abandon()
{
    // A file without a header holds no movie and is deleted; one with a header stays, though it
    // gets no trailer.
    const bool remove = m->fileOpen && !m->header;
    m->Free();
    if (remove) {
        std::error_code ec;
        std::filesystem::remove(m->path, ec);
    }
    m->fileOpen = false;
    m->header = false;
}

// Uses no member, so it can run beside an open movie. The source is taken as 32-bit, and the text
// is set on success too.
HRESULT CAviStreamWriter::TryEncoder(uint32_t fourcc, uint32_t quality, int keyFrameEvery, int width, int height,
                                     int rate, std::string* why)
{
    EncoderSetup s;
    HRESULT hr = AVIERR_BADPARAM;
    if (width > 0 && height > 0 && rate > 0) {
        hr = PrepareEncoder(s, fourcc, quality, keyFrameEvery, width, height, rate);
        if (hr == AVIERR_OK) hr = OpenEncoder(s, AV_PIX_FMT_BGR0, nullptr);
    }
    // Reached on all paths; freeing a null context does nothing.
    avcodec_free_context(&s.enc);
    if (why) *why = GetAviErrorText(hr);
    return hr;
}
