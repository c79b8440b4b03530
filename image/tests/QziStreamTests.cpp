/*
 * Tests the Brevant format in files and memory streams, the streams of the other codecs, remote
 * reads and the LZO packing beneath. Most codec tests paint a known pattern into h with Fill, save
 * or stream it, decode the bytes into a second handle and compare pixels or bytes; damaged
 * variants are made by editing copies of a good stream. The remote tests answer from a server or
 * listener inside the process, so no outside host is needed. The last test moves to its own folder
 * to see whether a log appears, and has to restore the old one.
 */
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CodecTestSupport.h"
#include "HttpTestServer.h"
#include "QzimageQzi.h"
#include "RasterLog.h"
#include "TempFiles.h"

namespace qzimage::test {
namespace {

class QziStreamTest : public CodecTest {};

// A socket on 127.0.0.1 that takes one connection and keeps the first byte
// the client sends (a TLS handshake starts with 0x16, a plain request with a
// letter), then hangs up.
class FirstByteListener {
public:
    // If any socket call in the condition fails, the constructor returns with Port() still 0 and
    // no thread running, so callers check the port before they use it.
    FirstByteListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // The zeroed address leaves the port at 0, which lets the system choose a free one;
        // getsockname then reads it back in network byte order.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 4) != 0) return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread starts once the socket is listening, so a client that connects right after
        // construction waits in the queue and is not refused.
        m_thread = std::thread([this] {
            pollfd p{m_fd, POLLIN, 0};
            // Both waits end after 10 seconds, so joining this thread takes about 20 seconds at
            // worst, even if no client comes or a client sends nothing.
            if (::poll(&p, 1, 10000) <= 0) return;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            pollfd q{c, POLLIN, 0};
            unsigned char byte = 0;
            if (::poll(&q, 1, 10000) > 0 && ::recv(c, &byte, 1, 0) == 1) m_first = byte;
            ::close(c);
        });
    }
    ~FirstByteListener()
    {
        // The join comes before the close because the thread still polls and accepts on m_fd.
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }
    // Waits for the thread to end, so the answer is final: a byte from 0 to 255, or -1 if none
    // arrived. Later calls find nothing to join and return the same value.
    int First()
    {
        if (m_thread.joinable()) m_thread.join();
        return m_first;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_first{-1};
    std::thread m_thread;
};

// Gives the handle a 10 by 10 pattern that depends only on the depth, so filling again restores
// the same pixels. A failed assertion in here ends Fill but not the calling test.
void Fill(int handle, int depth)
{
    ASSERT_EQ(Qzimage_Create(handle, 10, 10, depth), 1);
    if (depth <= 8) {
        const int n = 1 << depth;
        std::vector<unsigned char> r(n), g(n), b(n);
        for (int i = 0; i < n; ++i) {
            // The products wrap at 256, so entry 40 gets red 280 - 256 = 24. Green falls by one
            // per entry, which keeps all entries distinct.
            r[i] = static_cast<unsigned char>(i * 7);
            g[i] = static_cast<unsigned char>(255 - i);
            b[i] = static_cast<unsigned char>(i * 3);
        }
        ASSERT_EQ(Qzimage_SetPalette(handle, n, r.data(), g.data(), b.data()), 1);
    }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // The remainder keeps indices inside the palette; at 8 bits the largest is 9 * 3 + 9 =
            // 36. The true colours stay within a byte too, at most 180, 180 and 150.
            if (depth <= 8) Qzimage_SetIndex(handle, x, y, (x * 3 + y) % (1 << depth));
            else Qzimage_SetRGB(handle, x, y, x * 20, y * 20, (x ^ y) * 10);
        }
}

TEST_F(QziStreamTest, FileLayoutAndIdenticalRoundTrips)
{
    // The offsets are the 14 and 40 bytes of headers plus four bytes per palette entry: 54 for 24
    // bits, 54 + 1024 = 1078 for 8 bits and 54 + 64 = 118 for 4 bits.
    struct Case {
        int depth;
        size_t rawSizeAt;
    } cases[] = {{24, 54}, {8, 1078}, {4, 118}, {1, 0}};  // 0: where the bitmap file's rows start
    for (Case c : cases) {
        SCOPED_TRACE(c.depth);
        Fill(h, c.depth);
        const std::string qzi = dir.File("a.qzi"), bmp = dir.File("a.bmp");
        ASSERT_EQ(Qzimage_Save(h, qzi.c_str(), -1), 1);
        ASSERT_EQ(Qzimage_Save(h, bmp.c_str(), 0), 1);
        const std::vector<uint8_t> q = ReadAll(qzi), b = ReadAll(bmp);
        if (c.rawSizeAt == 0) c.rawSizeAt = Get32(b, 10);
        // Rows are padded to whole groups of 32 bits. At 24 bits, (240 + 31) / 32 = 8 groups make
        // 32 bytes a row and 320 in all; at 1 bit a row takes 4 bytes and the image 40.
        const size_t raw = ((c.depth * 10 + 31) / 32) * 4 * 10;
        ASSERT_GT(q.size(), c.rawSizeAt + 8);
        EXPECT_EQ(Get32(q, 10), c.rawSizeAt);
        EXPECT_EQ(Get32(q, c.rawSizeAt), raw);
        // Two 32-bit sizes, raw then packed, stand between the table and the packed block, and the
        // block has to run exactly to the end of the file.
        EXPECT_EQ(Get32(q, c.rawSizeAt + 4), q.size() - c.rawSizeAt - 8);
        // The same headers and table as the bitmap file of the image.
        EXPECT_TRUE(std::equal(q.begin(), q.begin() + static_cast<long>(c.rawSizeAt), b.begin()));
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, qzi.c_str(), -1), 1);
        EXPECT_EQ(Qzimage_GetImageType(back), 5);
        ASSERT_EQ(Qzimage_Save(back, dir.File("b.qzi").c_str(), 5), 1);
        // Equal bytes require that nothing is lost in reading and that packing the same pixels
        // gives the same block again.
        EXPECT_EQ(ReadAll(dir.File("b.qzi")), q);
        char t1[128], t2[128];
        ASSERT_EQ(Qzimage_GetDescription(back, t1, t2), 1);
        EXPECT_EQ(std::string(t1), "Brevant Image format, " + std::to_string(c.depth) + " bit.");
        Qzimage_Delete(back);
    }
}

TEST_F(QziStreamTest, StreamsOfEveryCode)
{
    ASSERT_EQ(Qzimage_Create(h, 100, 100, 24), 1);
    EXPECT_EQ(Qzimage_StreamMaxSize(h), 140000);
    EXPECT_EQ(Qzimage_StreamMaxSize(9999), 0);

    Fill(h, 8);
    const Picture before = HandleRgb(h);
    // Image2Stream is given no capacity, so the buffer has to be sized beforehand from
    // StreamMaxSize.
    std::vector<unsigned char> buffer(static_cast<size_t>(Qzimage_StreamMaxSize(h)));
    int size = 0;
    ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, 5, 0), 1);
    EXPECT_EQ(buffer[0], 'B');
    EXPECT_EQ(buffer[1], 'M');
    // The packed size follows the raw size at 1078, so it starts at 1082, low byte first. Its
    // fourth byte is left out because it is 0 for so small an image.
    const uint32_t packed = uint32_t(buffer[1082]) | uint32_t(buffer[1083]) << 8 | uint32_t(buffer[1084]) << 16;
    EXPECT_EQ(size, static_cast<int>(14 + 40 + 1024 + 8 + packed));
    // A copy is kept because the later cases overwrite buffer, while these bytes are needed again
    // at the end of the test.
    const std::vector<unsigned char> qzi(buffer.begin(), buffer.begin() + size);
    for (int code : {5, 7}) {
        SCOPED_TRACE(code);
        const int other = Qzimage_New();
        ASSERT_EQ(Qzimage_Stream2Image(other, code, qzi.data(), size), 1);
        EXPECT_EQ(MaxDifference(HandleRgb(other), before), 0);
        Qzimage_Delete(other);
    }

    // depthAfter and typeAfter describe the source handle, since writing a stream can convert the
    // image it is given and changes its type.
    struct Case {
        int code;
        int depthAfter;
        int typeAfter;
        int maxDifference;
    } cases[] = {
        {0, 8, 0, 0},
        {1, 24, 1, 60},  // converted to 24 bits, JPEG at quality 100
        {2, 8, 2, 0},
        {3, 8, 3, 0},
        {4, 8, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The JPEG case leaves h at 24 bits, so every case paints the image afresh. The pattern is
        // the same one that before was taken from.
        Fill(h, 8);
        ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, c.code, 0), 1);
        EXPECT_GT(size, 0);
        EXPECT_EQ(Qzimage_GetDepth(h), c.depthAfter);
        EXPECT_EQ(Qzimage_GetImageType(h), c.typeAfter);
        const int other = Qzimage_New();
        ASSERT_EQ(Qzimage_Stream2Image(other, c.code, buffer.data(), size), 1);
        EXPECT_LE(MaxDifference(HandleRgb(other), before), c.maxDifference);
        if (c.code == 1) {
            EXPECT_EQ(Qzimage_GetQuality(other), 100);
        }
        Qzimage_Delete(other);
    }
    // A 24-bit image streamed as GIF is left at 8 bits.
    Fill(h, 24);
    ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, 2, 0), 1);
    EXPECT_EQ(Qzimage_GetDepth(h), 8);
    // No JPEG 2000 class yet: 0.
    EXPECT_EQ(Qzimage_Stream2Image(h, 15, qzi.data(), static_cast<int>(qzi.size())), 0);
}

TEST_F(QziStreamTest, CutJpegAndPngStreamsAreFailures)
{
    // A picture whose file ends early keeps the rows its format keeps, but
    // reading it from a stream is a failure, as reading it from a file is.
    Fill(h, 24);
    std::vector<unsigned char> buffer(static_cast<size_t>(Qzimage_StreamMaxSize(h)));
    for (int code : {1, 3}) {
        SCOPED_TRACE(code);
        int size = 0;
        ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, code, 0), 1);
        // The uncut stream is decoded as well, so a failure of the shorter one can only come from
        // the missing third.
        const int whole = Qzimage_New();
        EXPECT_EQ(Qzimage_Stream2Image(whole, code, buffer.data(), size), 1);
        const int cut = Qzimage_New();
        EXPECT_EQ(Qzimage_Stream2Image(cut, code, buffer.data(), size * 2 / 3), 0);
        Qzimage_Delete(whole);
        Qzimage_Delete(cut);
    }
}

TEST_F(QziStreamTest, DamagedStreamsGiveInvalidImages)
{
    Fill(h, 8);
    std::vector<unsigned char> buffer(static_cast<size_t>(Qzimage_StreamMaxSize(h)));
    int size = 0;
    ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, 5, 0), 1);
    std::vector<unsigned char> bigSize(buffer.begin(), buffer.begin() + size);
    bigSize[1082] = 0xFF;  // packed size far past the bytes
    bigSize[1083] = 0xFF;
    std::vector<unsigned char> badOffset(buffer.begin(), buffer.begin() + size);
    // The offset field at bytes 10 to 13 held 1078, or 0x436, and becomes 0x7F0004F0. That is
    // still positive as a signed number, so a test for negative offsets would not catch it.
    badOffset[10] = 0xF0;
    badOffset[13] = 0x7F;
    std::vector<unsigned char> badBlock(buffer.begin(), buffer.begin() + size);
    // The block starts at 1078 + 8 = 1086. Headers and both sizes stay correct, so this damage can
    // be noticed only while unpacking.
    for (int i = 1086; i < size; ++i) badBlock[static_cast<size_t>(i)] ^= 0x5A;
    // Byte 300 lies inside the palette, which fills bytes 54 to 1077. The second cut leaves the
    // packed size three larger than the bytes that follow it.
    const std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
        {"cut in the table", std::vector<unsigned char>(buffer.begin(), buffer.begin() + 300)},
        {"cut in the block", std::vector<unsigned char>(buffer.begin(), buffer.begin() + size - 3)},
        {"packed size past the end", bigSize},
        {"offset past the end", badOffset},
        {"damaged block", badBlock},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const int other = Qzimage_New();
        EXPECT_EQ(Qzimage_Stream2Image(other, 5, c.second.data(), static_cast<int>(c.second.size())), 0);
        // A width of 0 shows that no partly built image is left in the handle after the failure.
        EXPECT_EQ(Qzimage_GetWidth(other), 0);
        WriteAll(dir.File("bad.qzi"), std::vector<uint8_t>(c.second.begin(), c.second.end()));
        EXPECT_EQ(Qzimage_Read(other, dir.File("bad.qzi").c_str(), 5), 0);
        Qzimage_Delete(other);
    }
    EXPECT_EQ(Qzimage_Image2Stream(9999, buffer.data(), &size, 5, 0), 0);
}

TEST_F(QziStreamTest, RemoteImagesByContentType)
{
    WriteNetpbm(dir.File("p.ppm"), MakePicture(20, 10));
    ASSERT_TRUE(Shell("cjpeg -outfile " + dir.File("p.jpg") + " " + dir.File("p.ppm")));
    ASSERT_TRUE(Shell("convert " + dir.File("p.ppm") + " GIF:" + dir.File("p.gif")));
    const std::vector<uint8_t> jpg = ReadAll(dir.File("p.jpg")), gif = ReadAll(dir.File("p.gif"));
    // The handler refers to jpg and gif, which are declared before the server and so outlive it.
    vortana::test::HttpTestServer server([&](const vortana::test::HttpRequest& r) {
        vortana::test::HttpReply reply;
        // Every path without "gif" in it sends a good JPEG, even "/png", "/none" and "/missing".
        // Their refusal therefore comes from the header or the status and not from the bytes.
        const std::vector<uint8_t>& body = r.path.find("gif") != std::string::npos ? gif : jpg;
        reply.body.assign(body.begin(), body.end());
        if (r.path == "/jpeg") reply.headers.push_back({"Content-Type", "image/jpeg"});
        if (r.path == "/caps") reply.headers.push_back({"Content-Type", "IMAGE/JPEG"});
        if (r.path == "/app") reply.headers.push_back({"Content-Type", "application/jpeg"});
        if (r.path == "/gif") reply.headers.push_back({"Content-Type", "image/gif"});
        if (r.path == "/png") reply.headers.push_back({"Content-Type", "image/png"});
        if (r.path == "/missing") reply.status = 404;
        return reply;
    });
    struct Case {
        const char* path;
        int result;
        int width;
    } cases[] = {
        {"/jpeg", 1, 20}, {"/caps", 1, 20}, {"/app", 1, 20}, {"/gif", 1, 20},
        {"/png", 0, 0},   {"/none", 0, 0},  {"/missing", 0, 0},
    };
    // Counts the entries of the private temporary folder. The error code makes a folder that
    // cannot be opened count as empty instead of throwing.
    auto temporaryFiles = [] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(vortana::PrivateTempFolder(), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    };
    // The folder may already hold entries, so the test compares counts before and after instead of
    // expecting none.
    const size_t temporaries = temporaryFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = server.BaseUrl() + c.path;
        EXPECT_EQ(Qzimage_Read(h, url.c_str(), -1), c.result);
        if (c.result) {
            EXPECT_EQ(Qzimage_GetWidth(h), c.width);
        }
        int w = 0, hh = 0, bits = 0;
        EXPECT_EQ(Qzimage_ReadInfo(url.c_str(), &w, &hh, &bits), c.result);
    }
    // Fetched files live only within the read.
    EXPECT_EQ(temporaryFiles(), temporaries);
}

TEST_F(QziStreamTest, HttpsAddressesAreFetchedWithCertificatesChecked)
{
    // An https name goes out as a TLS connection; this listener answers none,
    // so the read fails without an image.
    FirstByteListener listener;
    ASSERT_GT(listener.Port(), 0);
    // The capitals check that the scheme is recognised in either case.
    const std::string https = "HTTPS://127.0.0.1:" + std::to_string(listener.Port()) + "/p.jpg";
    EXPECT_EQ(Qzimage_Read(h, https.c_str(), -1), 0);
    // 0x16 opens a TLS handshake, so this rules out a plain request sent to the https address. The
    // call waits for the listener's thread, which ends once it has its byte.
    EXPECT_EQ(listener.First(), 0x16);
    // Other schemes are still not fetched.
    EXPECT_EQ(Qzimage_Read(h, "ftp://127.0.0.1:1/p.jpg", -1), 0);
}

// The shared library keeps its own copy of the HTTP client: a program's
// settings reach its remote reads through the library's own setter.
TEST_F(QziStreamTest, SharedLibraryFetchesWithTheCallersHttpSettings)
{
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so its functions are reached
    // only through the pointers below and not confused with the copies linked into this program.
    void* lib = dlopen(QZIMAGE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto newHandle = reinterpret_cast<int (*)()>(dlsym(lib, "Qzimage_New"));
    auto read = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(lib, "Qzimage_Read"));
    auto remove = reinterpret_cast<int (*)(int)>(dlsym(lib, "Qzimage_Delete"));
    // dlsym returns an untyped address, so this cast has to match the exported function exactly.
    // The calls below put receiveMs second, maxBody fifth and deadlineMs last.
    auto settings = reinterpret_cast<void (*)(long, long, int, long, long long, long)>(dlsym(lib, "Qzimage_SetHttpSettings"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(lib, "Qzimage_ResetHttpSettings"));
    ASSERT_TRUE(newHandle && read && remove && settings && reset);
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest& r) {
        vortana::test::HttpReply reply;
        reply.headers.push_back({"Content-Type", "image/jpeg"});
        if (r.path == "/stall") reply.stall = true;
        if (r.path == "/drip") {
            // At one byte every 400 milliseconds the body would take 400 seconds. The pauses never
            // come near the 60-second receive limit, so the 1500-millisecond deadline has to end
            // the read.
            reply.body = std::string(1000, 'd');
            reply.pieceSize = 1;
            reply.pieceDelay = std::chrono::milliseconds(400);
        }
        if (r.path == "/huge") reply.generatedBytes = int64_t(1) << 30;
        return reply;
    });
    // This handle belongs to the loaded library, so it is passed only to functions obtained from
    // it.
    const int handle = newHandle();
    struct Case {
        const char* path;
        long receiveMs, deadlineMs;
        long long maxBody;
    } cases[] = {
        {"/stall", 1000, 0, 0},          // a silent server: the receive time-out
        {"/drip", 60000, 1500, 0},       // a byte now and then: the deadline
        {"/huge", 60000, 0, 1 << 20},    // a gigabyte announced: the largest body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        settings(5000, c.receiveMs, 0, 0, c.maxBody, c.deadlineMs);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(read(handle, (server.BaseUrl() + c.path).c_str(), -1), 0);
        // The 15 seconds lie well below the 60-second receive limit of the last two cases, so a
        // read that waited for that limit would fail here.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15.0);
    }
    // The library stays loaded after the test, so its settings are put back.
    reset();
    remove(handle);
}

TEST_F(QziStreamTest, LzoBlocksStayWithinTheirBuffers)
{
    std::vector<uint8_t> noise(5000);
    // The multiplication scatters the bytes so that they hardly repeat and pack badly, which keeps
    // the block far larger than the 100 bytes offered first.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    std::vector<uint8_t> small(100);
    size_t packed = 0;
    EXPECT_EQ(PackLzoInto(noise.data(), noise.size(), small.data(), small.size(), &packed), 0);
    std::vector<uint8_t> block;
    ASSERT_EQ(PackLzoBlock(noise.data(), noise.size(), &block), 1);
    std::vector<uint8_t> out(4999);
    // n carries the capacity of the output in. It is passed by address, so it is set again before
    // the second attempt.
    size_t n = out.size();
    EXPECT_EQ(UnpackLzoBlock(block.data(), block.size(), out.data(), &n), 0);  // one byte short
    out.resize(5000);
    n = out.size();
    ASSERT_EQ(UnpackLzoBlock(block.data(), block.size(), out.data(), &n), 1);
    EXPECT_EQ(out, noise);
}

}  // namespace
}  // namespace qzimage::test

namespace qzimage::test {
namespace {

// Only the TIFF decoder and writer write the raster log: damaged JPEG, PNG,
// GIF and packed files and streams fail without a word.
TEST(CodecLogTest, OtherCodecsFailSilently)
{
    TempFolder dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // Closing a log left open by an earlier test means that any message from here on would have to
    // create a new file in this folder.
    RasterLogClose();
    const int h = Qzimage_New();
    // The bytes mix the opening marks of BMP, JPEG, PNG and GIF but hold no complete header of any
    // of them.
    const std::vector<uint8_t> junk = {'B', 'M', 1, 2, 3, 0xFF, 0xD8, 0xFF, 0x89, 'P', 'N', 'G', 'G', 'I', 'F', '8'};
    for (const char* name : {"bad.jpg", "bad.png", "bad.qzi", "bad.gif"}) {
        WriteAll(dir.File(name), junk);
        EXPECT_EQ(Qzimage_Read(h, dir.File(name).c_str(), -1), 0) << name;
    }
    EXPECT_EQ(Qzimage_Stream2Image(h, 5, junk.data(), static_cast<int>(junk.size())), 0);
    EXPECT_EQ(Qzimage_Stream2Image(h, 1, junk.data(), static_cast<int>(junk.size())), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("RASTER.LOG")));
    Qzimage_Delete(h);
    RasterLogClose();
    // The old folder is restored before dir goes out of scope, so the process is no longer inside
    // the temporary folder when that object is destroyed.
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace qzimage::test
