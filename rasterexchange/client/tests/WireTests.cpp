// The socket message byte for byte (built here from the field table), its
// length prefixes at every boundary, the peer's code page, and the bounds on
// what a peer's lengths and counts may ask for; the reply parsers of the
// HTTP transport.
#include <gtest/gtest.h>

#include <cstring>

#include "QzWebMsg.h"
#include "ReplyParsers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the object's bytes as they lie in memory. The integers and doubles therefore take the
// host's byte order, which agrees with the low-byte-first prefixes written out below on a
// little-endian machine.
void put(Bytes& b, const void* p, size_t n)
{
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
void u16(Bytes& b, uint16_t v) { put(b, &v, 2); }
void u32(Bytes& b, uint32_t v) { put(b, &v, 4); }
void f64(Bytes& b, double v) { put(b, &v, 8); }

}  // namespace

TEST(QzWebMsgWire, FieldsInTableOrder)
{
    CQzWebMsg m;
    m.m_endFlag = 1;
    m.m_text = "utente: GetImageRect";
    m.m_code = 32;
    m.m_flag = 3;
    for (int i = 0; i < 5; ++i) m.m_d[i] = 1000.5 + i;
    m.m_int1 = 640;
    // All bits set shows that the field is carried as a full unsigned 32-bit value, with no sign
    // or escape meaning, unlike the string and list lengths.
    m.m_int2 = 0xFFFFFFFFu;
    m.m_data = {9, 8, 7};
    m.m_text2 = "1";
    m.m_time = 46000.25;
    m.m_strings = {"5", "", "città"};

    Bytes want;
    // From here the expected message is built by hand, without the class, so that an error made
    // alike in writing and reading can't hide. The end flag takes two bytes, and the text's length
    // of 20 fits in one.
    u16(want, 1);
    want.push_back(20);
    put(want, "utente: GetImageRect", 20);
    u32(want, 32);
    u32(want, 3);
    for (int i = 0; i < 5; ++i) f64(want, 1000.5 + i);
    u32(want, 640);
    u32(want, 0xFFFFFFFFu);
    // The data block has a two-byte count where a string has a one-byte length. The second text
    // and the time come between it and the string list.
    u16(want, 3);
    want.insert(want.end(), {9, 8, 7});
    want.push_back(1);
    want.push_back('1');
    f64(want, 46000.25);
    u16(want, 3);
    want.push_back(1);
    want.push_back('5');
    // An empty string still takes its place in the list, as a lone zero length byte.
    want.push_back(0);
    // The peer reads Windows-1252: "à" is the one byte 0xE0.
    want.push_back(5);
    // The length counts bytes after conversion: "città" is 6 bytes in UTF-8 but 5 on the wire.
    put(want, "citt\xE0", 5);
    EXPECT_EQ(m.Bytes(), want);

    CQzWebMsg back;
    size_t used = 0;
    ASSERT_EQ(back.Read(want.data(), want.size(), 1 << 20, &used), CQzWebMsg::ReadResult::Complete);
    EXPECT_EQ(used, want.size());
    // Writing the message again compares all the serialised fields at once, and the checks that
    // follow pin down the two most easily damaged.
    EXPECT_EQ(back.Bytes(), want);
    EXPECT_EQ(back.m_strings[2], "città");
    EXPECT_EQ(back.m_int2, 0xFFFFFFFFu);
}

TEST(QzWebMsgWire, StringPrefixesAtEveryBoundary)
{
    struct Case {
        size_t length;
        Bytes prefix;
    };
    // A length up to 254 is one byte. From 255 on, 0xFF announces a 16-bit length, and 0xFF 0xFF
    // 0xFF a 32-bit one. The wide form starts at 65534, not 65535: 65533 is FF FD FF, while 65534
    // is FF FF FF and then FE FF 00 00. 70000 is 0x11170, hence 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        CQzWebMsg m;
        m.m_text.assign(c.length, 'a');
        const Bytes b = m.Bytes();
        ASSERT_GE(b.size(), 2 + c.prefix.size() + c.length) << c.length;
        // The offset of 2 skips the end flag, so the text's prefix comes next. The size assertion
        // above keeps these iterators inside the buffer.
        EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 2 + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
        CQzWebMsg back;
        size_t used = 0;
        ASSERT_EQ(back.Read(b.data(), b.size(), 1 << 20, &used), CQzWebMsg::ReadResult::Complete) << c.length;
        EXPECT_EQ(back.m_text.size(), c.length);
        EXPECT_EQ(used, b.size());
    }
}

TEST(QzWebMsgWire, CountsBelowAndAtTheEscape)
{
    struct Case {
        size_t count;
        Bytes prefix;
    };
    // Counts differ from string lengths: they start at 16 bits, and only 0xFFFF is an escape,
    // followed by 32 bits. So 0xFFFE is still written directly, and 0x12345 becomes FF FF 45 23 01
    // 00.
    const Case cases[] = {
        {0, {0x00, 0x00}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {0x12345, {0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00}},
    };
    // The data count sits after end flag, empty text, code, flag, five
    // doubles and two integers.
    const size_t at = 2 + 1 + 4 + 4 + 40 + 4 + 4;
    for (const Case& c : cases) {
        CQzWebMsg m;
        m.m_data.assign(c.count, 0x5A);
        // Empty strings cost one byte each, which keeps the message small while the list's count
        // crosses the same boundaries as the data's.
        m.m_strings.assign(c.count, std::string());
        const Bytes b = m.Bytes();
        EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + static_cast<long>(c.prefix.size())), c.prefix) << c.count;
        // The string list's count, after the data, the empty text2 and the time.
        const size_t at2 = at + c.prefix.size() + c.count + 1 + 8;
        EXPECT_EQ(Bytes(b.begin() + at2, b.begin() + at2 + static_cast<long>(c.prefix.size())), c.prefix) << c.count;
        CQzWebMsg back;
        size_t used = 0;
        ASSERT_EQ(back.Read(b.data(), b.size(), 1 << 22, &used), CQzWebMsg::ReadResult::Complete);
        EXPECT_EQ(back.m_data.size(), c.count);
        EXPECT_EQ(back.m_strings.size(), c.count);
    }
}

TEST(QzWebMsgWire, ClearResetsEveryField)
{
    CQzWebMsg m;
    m.m_endFlag = 1, m.m_code = 9, m.m_flag = 9, m.m_int1 = 1, m.m_int2 = 2, m.m_time = 3;
    m.m_d[4] = 5;
    m.m_text = "a", m.m_text2 = "b", m.m_strings = {"c"}, m.m_data = {1};
    m.Clear();
    // Compares with a fresh message in serialised form, so a new field is covered only once it is
    // written by Bytes and given a non-default value above.
    EXPECT_EQ(m.Bytes(), CQzWebMsg().Bytes());
}

TEST(QzWebMsgWire, CutMessagesWaitAndOversizedOnesFail)
{
    CQzWebMsg m;
    m.m_text = "x";
    m.m_data.assign(1000, 1);
    m.m_strings = {"a", "b"};
    const Bytes b = m.Bytes();
    CQzWebMsg back;
    // A marker value. If Read stored fields before it knew the message was complete, a cut message
    // would overwrite it.
    back.m_code = 77;
    // Every proper prefix is "need more" and leaves the message untouched.
    for (size_t n = 0; n < b.size(); n += 37) {
        size_t used = 99;
        EXPECT_EQ(back.Read(b.data(), n, 1 << 20, &used), CQzWebMsg::ReadResult::NeedMore) << n;
        EXPECT_EQ(used, 99u);
        EXPECT_EQ(back.m_code, 77u);
    }
    // Above the bound: refused as soon as a length says so.
    EXPECT_EQ(back.Read(b.data(), b.size(), 500, nullptr), CQzWebMsg::ReadResult::Invalid);
    // 70 bytes are far from the whole message, yet the answer is Invalid, not NeedMore. The data
    // count at offset 60 is already there and says 1000, above the bound of 500, so waiting for
    // more could not help.
    EXPECT_EQ(back.Read(b.data(), 70, 500, nullptr), CQzWebMsg::ReadResult::Invalid);

    // A peer claiming a 4 GiB text or 4 billion strings is refused at once,
    // without waiting for the bytes or taking memory for them.
    Bytes huge;
    u16(huge, 0);
    // Three 0xFF bytes announce a 32-bit length, here 0xFFFFFFF0. The buffer ends after 9 bytes,
    // so only the claimed length can cause the refusal.
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF});
    u32(huge, 0xFFFFFFF0u);
    EXPECT_EQ(back.Read(huge.data(), huge.size(), 1 << 20, nullptr), CQzWebMsg::ReadResult::Invalid);
    CQzWebMsg empty;
    Bytes many = empty.Bytes();
    // An empty message ends with the two-byte count of its string list. Cutting that off and
    // writing the escape with a 32-bit count leaves all the fields before it valid.
    many.resize(many.size() - 2);
    u16(many, 0xFFFF);
    u32(many, 0xFFFFFFFFu);
    EXPECT_EQ(back.Read(many.data(), many.size(), 1 << 20, nullptr), CQzWebMsg::ReadResult::Invalid);
}

TEST(QzWebMsgWire, TwoMessagesInOneBuffer)
{
    CQzWebMsg a, b;
    a.m_code = 30;
    a.m_strings = {"t1", "t2"};
    b.m_code = 34;
    b.m_text2 = "1";
    Bytes both = a.Bytes();
    const size_t first = both.size();
    const Bytes bb = b.Bytes();
    both.insert(both.end(), bb.begin(), bb.end());
    CQzWebMsg m;
    size_t used = 0;
    ASSERT_EQ(m.Read(both.data(), both.size(), 1 << 20, &used), CQzWebMsg::ReadResult::Complete);
    // Read takes one message and reports its size, not the buffer's, which is how a caller finds
    // the start of the next one.
    EXPECT_EQ(used, first);
    EXPECT_EQ(m.m_code, 30u);
    // The old value of used is taken for the pointer and the remaining size before the call
    // overwrites it with the second message's length.
    ASSERT_EQ(m.Read(both.data() + used, both.size() - used, 1 << 20, &used), CQzWebMsg::ReadResult::Complete);
    EXPECT_EQ(m.m_code, 34u);
    EXPECT_EQ(m.m_text2, "1");
}

TEST(ReplyParsers, HeadersKeepTheValueUpToASecondColon)
{
    std::map<std::string, std::string> h;
    plxcli::ParseReplyHeaders(
        "HTTP/1.1 200 OK\r\nPLXwidth: 256 \r\nLocation: http://host/x\r\n: nokey\r\nPLXerror:a:b:c\r\nplxwidth: 9", h);
    // Blanks around the value are trimmed. Names differ by case, so "PLXwidth" and "plxwidth" are
    // separate entries, and the last line counts even without a line end.
    EXPECT_EQ(h["PLXwidth"], "256");
    EXPECT_EQ(h["plxwidth"], "9");
    // The value stops at the second colon of the line, so an address keeps only its scheme.
    // Headers whose values contain a colon can't be read through this parser.
    EXPECT_EQ(h["Location"], "http");
    EXPECT_EQ(h["PLXerror"], "a");
    EXPECT_EQ(h.count(""), 0u);
}

TEST(ReplyParsers, ImageHeadersFillOnlyWhatIsThere)
{
    PLXcli2LastImage block{};
    // Values set beforehand show that a field without a matching header is left alone, not reset
    // to zero.
    block.width = 7;
    block.cellSize = 2.5;
    std::string error = "before";
    std::map<std::string, std::string> h = {{"PLXtransport-type", "3"}, {"PLXheight", "12"},
                                            {"PLXxmin", "1000.25"},   {"PLXiduser", "1"},
                                            {"plxwidth", "99"},        {"PLXidlayer", "garbage"}};
    EXPECT_EQ(plxcli::ReadImageHeaders(h, block, error), 3);
    EXPECT_EQ(block.width, 7);  // names are exact
    EXPECT_EQ(block.height, 12);
    EXPECT_DOUBLE_EQ(block.xmin, 1000.25);
    EXPECT_DOUBLE_EQ(block.cellSize, 2.5);
    EXPECT_STREQ(block.user, "Bvgpq");
    EXPECT_EQ(error, "before");
    // Without a transport type the result is -1. A number outside the known types, such as 999, is
    // handed back as it is, so the caller has to check the range.
    EXPECT_EQ(plxcli::ReadImageHeaders({}, block, error), -1);
    EXPECT_EQ(plxcli::ReadImageHeaders({{"PLXtransport-type", "999"}, {"PLXerror", "no"}}, block, error), 999);
    EXPECT_EQ(error, "no");
}

TEST(ReplyParsers, ExtentAndThemeListBodies)
{
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    double e[4] = {-1, -1, -1, -1};
    // The first line is a status that must be 1, and the four numbers follow in the order of the
    // output pointers.
    EXPECT_TRUE(plxcli::ParseExtentReply(bytes("1\n10\n20.5\n30\n40\n"), &e[0], &e[1], &e[2], &e[3]));
    EXPECT_DOUBLE_EQ(e[1], 20.5);
    EXPECT_DOUBLE_EQ(e[3], 40);
    double f[4] = {-1, -1, -1, -1};
    // The cases are a status of 0, an empty body, too few lines, a status that is no number and a
    // coordinate that is no number. They share f, so f[0] still being -1 afterwards shows that
    // none of them wrote to it.
    for (const char* bad : {"0\n1\n2\n3\n4\n", "", "1\n2\n3\n", "x\n1\n2\n3\n4", "1\nA\n2\n3\n4\n"})
        EXPECT_FALSE(plxcli::ParseExtentReply(bytes(bad), &f[0], &f[1], &f[2], &f[3])) << bad;
    EXPECT_EQ(f[0], -1);

    // Eleven lines: two records, the eleventh line dropped; a CR stays.
    std::string body;
    for (int i = 0; i < 11; ++i) body += "l" + std::to_string(i) + (i == 2 ? "\r\n" : "\n");
    const auto themes = plxcli::ParseThemeListBody(bytes(body));
    ASSERT_EQ(themes.size(), 2u);
    EXPECT_EQ(themes[0], "l0\nl1\nl2\r\nl3\nl4\n");
    EXPECT_EQ(themes[1], "l5\nl6\nl7\nl8\nl9\n");
    // Windows-1252 from the peer comes in as UTF-8.
    EXPECT_EQ(plxcli::ParseThemeListBody(bytes("citt\xE0\n\n\n\n\n"))[0], "città\n\n\n\n\n");
}

TEST(ReplyParsers, QueryFieldsAndFileTypes)
{
    std::string out;
    EXPECT_TRUE(plxcli::EncodeQueryField("a b\"#$%&?=/+~._-Z9", out));
    // Letters, digits and "~._-" pass unchanged, and a space becomes %20, not "+". Each call
    // replaces out, as the next result shows, and text is converted to Windows-1252 before
    // escaping, so "à" is the single %E0.
    EXPECT_EQ(out, "a%20b%22%23%24%25%26%3F%3D%2F%2B~._-Z9");
    EXPECT_TRUE(plxcli::EncodeQueryField("città", out));
    EXPECT_EQ(out, "citt%E0");
    EXPECT_FALSE(plxcli::EncodeQueryField("a,b", out));

    struct Case {
        const char* in;
        long type;
        const char* out;
    };
    // Extensions match without regard to case and keep the caller's spelling. An unknown or absent
    // one gives type 4 and rewrites the argument to ".tif", so the caller must use the name as it
    // stands after the call.
    const Case cases[] = {{"/t/a.BMP", 0, "/t/a.BMP"}, {"/t/a.jpg", 1, "/t/a.jpg"}, {"/t/a.Png", 3, "/t/a.Png"},
                          {"/t/a.bsq", 8, "/t/a.bsq"}, {"/t/a.jpeg", 4, "/t/a.tif"}, {"/t/a", 4, "/t/a.tif"},
                          {"/t/a.qzi", 5, "/t/a.qzi"}};
    for (const Case& c : cases) {
        std::string f = c.in;
        EXPECT_EQ(plxcli::FileTypeFor(f), c.type) << c.in;
        EXPECT_EQ(f, c.out);
    }
    // The name ends at whichever of "?" and "#" comes first.
    EXPECT_EQ(plxcli::ExpressionThemeName("orto?DX=5#other"), "orto");
    EXPECT_EQ(plxcli::ExpressionThemeName("a#b?c"), "a");

    // Five bytes are free beside the terminator. "citt" takes four and "à" needs two, so the copy
    // stops at four.
    char small[6];
    plxcli::CopyText(small, sizeof small, "cittàcittà");
    EXPECT_STREQ(small, "citt");  // never half a character
}
