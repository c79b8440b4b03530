// The stateless commands: one GET each, the answer written to the caller's file.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "Clock.h"
#include "FileUtils.h"
#include "QzwebCli.h"
#include "Transport.h"

using namespace qzweb;

namespace {

// The leading texts of a request, made safe for the address.
struct Lead {
    // These hold the values already encoded, so they are joined into addresses as they are; texts
    // that Lead does not carry go through v() at the point of use.
    std::string server, project, user, password;
    // The project alone is encoded with the second argument true, because it stands in the path: a
    // bare '?' there would start the query too early.
    Lead(const char* s, const char* p, const char* u, const char* w)
        : server(RequestValue(s)), project(RequestValue(p, true)), user(RequestValue(u)), password(RequestValue(w))
    {
    }
    // "http://%s/%s?user=%s&pwd=%s&cmd=" with the given project path.
    std::string base(const std::string& path) const
    {
        return "http://" + server + "/" + path + "?user=" + user + "&pwd=" + password + "&cmd=";
    }
    // The usual form. The overload above exists for ProjectDraw, which may put a suffixed project
    // path in place of the plain one.
    std::string base() const { return base(project); }
};

std::string v(const char* value) { return RequestValue(value); }

// Any nonzero refresh, negative ones included, asks for a reload; only 0 selects the
// existing-connection flag.
uint32_t refreshFlags(int32_t refresh) { return refresh ? kFlagReload : kFlagExistingConnect; }

// Called only on failure, so a caller's error variable keeps its old value after a success and
// should be preset if it is read either way.
void setError(uint32_t* error, uint32_t code)
{
    if (error) *error = code;
}

// Shared body of the commands with a text answer: fetches the whole reply into memory first and
// turns to the file only after that. A failed request therefore returns before the caller's file
// is involved.
int32_t textMember(const char* file, const std::string& url, int32_t refresh, uint32_t* error)
{
    CByteArray reply;
    // HttpGet returns 0 for success; any other value is the code to hand on. The null last
    // argument says that the answer's headers are not wanted.
    if (const uint32_t rc = HttpGet(url.c_str(), &reply, refreshFlags(refresh), nullptr)) {
        setError(error, rc);
        return 0;
    }
    // The error pointer goes along because saving can fail on its own after a good request; its
    // result is the result of the command.
    return SaveReplyAsText(&reply, file, error);
}

// Counterpart of textMember for drawings: it also collects the headers to learn the picture type,
// and saves the reply as binary, since line-end treatment would damage image data. The caller
// chooses the flags.
int32_t pictureMember(const char* file, const std::string& url, uint32_t flags, uint32_t* error,
                      uint32_t* pictureType)
{
    CByteArray reply;
    CMapStringToString headers;
    if (const uint32_t rc = HttpGet(url.c_str(), &reply, flags, &headers)) {
        setError(error, rc);
        return 0;
    }
    CString type;
    // The type is stored before the file is saved, so pictureType may already be set when the save
    // then fails and 0 is returned. With a null pictureType the headers are not looked at.
    if (pictureType && HeaderValue(headers, "Content-Type", &type)) {
        type = MediaType(type);
        // There is no final else on purpose of the contract: another type leaves the caller's
        // value standing, and QzwebCli_ProjectDrawAllVB depends on that.
        if (type == "image/gif") *pictureType = 0;
        else if (type == "image/jpeg") *pictureType = 1;
    }
    return SaveReplyAsBinary(&reply, file, error);
}

// Treats null and "" alike, which lets the drawing commands fall back to all themes in both cases.
bool hasText(const char* s) { return s && *s; }

// The project followed by "." and a random number, so that caches on the way
// see a new address for every picture.
std::string noCachePath(const std::string& project)
{
    // The seed is the seconds plus the millisecond part: 1700000000 s and 250000 us give
    // 1700000250. The clock is read anew for each picture.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    SRand15(static_cast<unsigned>(tv.tv_sec + tv.tv_usec / 1000));
    // The project arrives here already encoded and gets only the suffix, for example "city" and
    // 1234 become "city.1234". The modulus keeps the number below 2000000.
    return Format("%s.%ld", project.c_str(), static_cast<long>(Rand15() % 2000000));
}

// Builds the address shared by Identify, Tooltips and FeatureEdit, which differ only in the
// command name. The point, the picture size and the extent go together, as the point is given
// relative to that view.
std::string pointRequest(const char* command, const Lead& lead, double x, double y, int32_t width, int32_t height,
                         double xmin, double ymin, double xmax, double ymax, const char* show)
{
    // Only a null list becomes "all=1" here. An empty one is sent as a bare "show=", unlike in the
    // drawing commands, which test with hasText.
    const std::string showPart = show ? "show=" + v(show) : Format("all=%d", 1);
    // The list is handed over as an argument for %s and never as part of the format, so percent
    // signs left by the encoding are not taken for conversions. Coordinates carry 14 decimals:
    // 12.5 is sent as 12.50000000000000.
    return lead.base() + Format("%s&idex=%.14lf&idey=%.14lf&%s&dx=%d&dy=%d&xmin=%.14lf&ymin=%.14lf&xmax=%.14lf&ymax=%.14lf",
                                command, x, y, showPart.c_str(), width, height, xmin, ymin, xmax, ymax);
}

}  // namespace

extern "C" {

int32_t QzwebCli_ErrorString(uint32_t code, char* text)
{
    const char* s = StringTableText(code);
    // Both tests come before the copy, so an unknown code leaves the buffer alone and a null
    // buffer yields 0.
    if (!s || !text) return 0;
    // The limit counts the terminator: at most 63 characters are copied, and a longer text is cut.
    std::snprintf(text, 64, "%s", s);
    return 1;
}

int32_t QzwebCli_ProjectListVB(const char* file, const char* server, const char* user, const char* password)
{
    // With a null error pointer the caller learns only that the command failed, not why.
    return QzwebCli_ProjectList(file, server, user, password, 1, nullptr) ? 1 : 0;
}

int32_t QzwebCli_ProjectDrawAllVB(const char* file, const char* server, const char* project, const char* user,
                                  const char* password, int32_t width, int32_t height)
{
    // The height's own storage receives the picture type, as callers expect.
    uint32_t type = static_cast<uint32_t>(height);
    // type starts out as the height and is replaced only for the two known picture types. With
    // height 600 a GIF returns 0, a JPEG 1 and "image/png" 600.
    if (!QzwebCli_ProjectDrawAll(file, server, project, user, password, width, height, nullptr, 1, nullptr, &type))
        return -1;
    return static_cast<int32_t>(type);
}

int32_t QzwebCli_SessionOpen(const char* server)
{
    CByteArray reply;
    // The address is a temporary string, which lives until the whole condition has been evaluated,
    // so the pointer stays valid during the call.
    if (HttpGet(("http://" + v(server) + "/sess_open").c_str(), &reply, kFlagReload, nullptr)) return -1;
    CString line;
    if (!ExtractReplyLine(&reply, &line)) return -1;
    // atoi stops at the first character that is not a digit: "42 ok" gives 42, and a line without
    // a leading number gives 0, which differs from the -1 for failure.
    return static_cast<int32_t>(std::atoi(line.c_str()));
}

void QzwebCli_SessionClose(const char* server, int32_t sessionId)
{
    // The reply and the result are both dropped, so the caller cannot tell whether the server
    // closed the session.
    CByteArray reply;
    HttpGet(Format("http://%s/sess_close?sid=%ld", v(server).c_str(), static_cast<long>(sessionId)).c_str(), &reply,
            kFlagReload, nullptr);
}

int32_t QzwebCli_ProjectList(const char* file, const char* server, const char* user, const char* password,
                             int32_t refresh, uint32_t* error)
{
    // Lead does not fit here: there is no project, and the command is the path itself instead of a
    // "cmd=" value. User and password are still encoded one by one.
    const std::string url = "http://" + v(server) + "/projectlist?user=" + v(user) + "&pwd=" + v(password);
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_ThemeList(const char* file, const char* server, const char* project, const char* user,
                           const char* password, int32_t refresh, uint32_t* error)
{
    return textMember(file, Lead(server, project, user, password).base() + "ltem", refresh, error);
}

int32_t QzwebCli_ProjectDraw(const char* file, const char* server, const char* project, const char* user,
                             const char* password, int32_t raster, int32_t vector, int32_t width, int32_t height,
                             double xmin, double ymin, double xmax, double ymax, const char* show, int32_t noCache,
                             uint32_t* error, uint32_t* pictureType)
{
    const Lead lead(server, project, user, password);
    // Only the path in the address changes; lead.project keeps the plain name. The suffix follows
    // the encoded project directly, ahead of the '?' that base() adds.
    const std::string path = noCache ? noCachePath(lead.project) : lead.project;
    std::string url = lead.base(path) + Format("draw&dx=%ld&dy=%ld&xmin=%.14lf&ymin=%.14lf&xmax=%.14lf&ymax=%.14lf",
                                               static_cast<long>(width), static_cast<long>(height), xmin, ymin, xmax,
                                               ymax);
    // A missing list is spelled "show=all" for drawings, whereas the legend and the point commands
    // send "all=1".
    url += hasText(show) ? "&show=" + v(show) : std::string("&show=all");
    // Raster wins when both switches are set, and with neither set no restriction is sent.
    if (raster) url += "&rast";
    else if (vector) url += "&vect";
    // The no-cache-write flag is set for every picture; noCache decides only between a reload and
    // the existing-connection flag.
    return pictureMember(file, url, (noCache ? kFlagReload : kFlagExistingConnect) | kFlagNoCacheWrite, error,
                         pictureType);
}

int32_t QzwebCli_ProjectDrawAll(const char* file, const char* server, const char* project, const char* user,
                                const char* password, int32_t width, int32_t height, const char* show,
                                int32_t noCache, uint32_t* error, uint32_t* pictureType)
{
    const Lead lead(server, project, user, password);
    // No extent is sent, only the size in pixels. The project path goes out without a suffix, so
    // noCache acts here through the request flag alone.
    std::string url = lead.base() + Format("draw&dx=%ld&dy=%ld", static_cast<long>(width), static_cast<long>(height));
    // "all=1" is added in both cases, also when the caller names particular themes.
    url += hasText(show) ? "&show=" + v(show) + "&all=1" : std::string("&show=all&all=1");
    return pictureMember(file, url, (noCache ? kFlagReload : kFlagExistingConnect) | kFlagNoCacheWrite, error,
                         pictureType);
}

int32_t QzwebCli_LegendDraw(const char* file, const char* server, const char* project, const char* user,
                            const char* password, int32_t width, int32_t, int32_t, int32_t, uint32_t,
                            int32_t itemHeight, const char* show, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    std::string url = lead.base() + Format("lgnd&width=%ld&itemh=%ld", static_cast<long>(width),
                                           static_cast<long>(itemHeight));
    url += hasText(show) ? "&show=" + v(show) : Format("&all=%d", 1);
    CByteArray reply;
    // The request is made here and not through pictureMember because this command has no picture
    // type to report and takes its flags from refresh, without the no-cache-write flag.
    if (const uint32_t rc = HttpGet(url.c_str(), &reply, refreshFlags(refresh), nullptr)) {
        setError(error, rc);
        return 0;
    }
    return SaveReplyAsBinary(&reply, file, error);
}

int32_t QzwebCli_Identify(const char* file, const char* server, const char* project, const char* user,
                          const char* password, double x, double y, int32_t width, int32_t height, double xmin,
                          double ymin, double xmax, double ymax, const char* show, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file, pointRequest("iden", lead, x, y, width, height, xmin, ymin, xmax, ymax, show), refresh,
                      error);
}

int32_t QzwebCli_Tooltips(const char* file, const char* server, const char* project, const char* user,
                          const char* password, double x, double y, int32_t width, int32_t height, double xmin,
                          double ymin, double xmax, double ymax, const char* show, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file, pointRequest("tips", lead, x, y, width, height, xmin, ymin, xmax, ymax, show), refresh,
                      error);
}

int32_t QzwebCli_FeatureEdit(const char* file, const char* server, const char* project, const char* user,
                             const char* password, double x, double y, int32_t width, int32_t height, double xmin,
                             double ymin, double xmax, double ymax, const char* show, int32_t refresh,
                             uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file, pointRequest("fedit", lead, x, y, width, height, xmin, ymin, xmax, ymax, show), refresh,
                      error);
}

int32_t QzwebCli_ProjectExtents(const char* file, const char* server, const char* project, const char* user,
                                const char* password, int32_t width, int32_t height, int32_t refresh,
                                uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file,
                      lead.base() + Format("extn&dx=%ld&dy=%ld", static_cast<long>(width), static_cast<long>(height)),
                      refresh, error);
}

int32_t QzwebCli_FeatureFind(const char* file, const char* server, const char* project, const char* user,
                             const char* password, const char* value, const char* theme, const char* feature,
                             const char* attributeChars, const int32_t* attributeLengths, int32_t attributeCount,
                             int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    std::string filter;
    // Without both arrays no attribute filter is sent at all. A count of zero or less has the same
    // effect, as the loop then does not run.
    if (attributeChars && attributeLengths) {
        // Names are cut from the characters one after another; a length that
        // runs past the end takes what is left.
        const std::string chars(attributeChars);
        size_t pos = 0;
        for (int32_t i = 0; i < attributeCount; ++i) {
            // Zero and negative lengths count as 0, so that a negative one cannot turn into a huge
            // unsigned value.
            const size_t len = attributeLengths[i] > 0 ? static_cast<size_t>(attributeLengths[i]) : 0;
            // The test matters because substr throws when the start lies beyond the end.
            // "NAMECODE" with lengths 4, 10 and 3 gives "NAME", "CODE" and an empty name.
            const std::string name = pos < chars.size() ? chars.substr(pos, len) : std::string();
            pos += len;
            // An empty name still adds its attr part, so the request holds one for each counted
            // attribute. The quotes are put around the value after it has been encoded.
            filter += "&attr=\"" + RequestValue(name.c_str()) + "\"";
        }
    }
    // The theme's key is "theme" in this command but "them" in fext, fadd and fdel. The keys are
    // part of the request text, so they should not be unified on this side alone.
    const std::string url = lead.base() + "find&val=\"" + v(value) + "\"&theme=\"" + v(theme) + "\"&feat=\"" +
                            v(feature) + "\"" + filter;
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_FeatureExtent(const char* file, const char* server, const char* project, const char* user,
                               const char* password, const char* theme, const char* feature, int32_t featureIndex,
                               int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    const std::string url = lead.base() + "fext&them=\"" + v(theme) + "\"&feat=\"" + v(feature) + "\"" +
                            Format("&fndx=%ld", static_cast<long>(featureIndex));
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_FeatureAdd(const char* file, const char* server, const char* project, const char* user,
                            const char* password, const char* theme, const char* feature, int32_t refresh,
                            uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file, lead.base() + "fadd&them=\"" + v(theme) + "\"&feat=\"" + v(feature) + "\"", refresh,
                      error);
}

int32_t QzwebCli_FeatureDel(const char* file, const char* server, const char* project, const char* user,
                            const char* password, const char* theme, const char* feature, int32_t featureId,
                            int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    const std::string url = lead.base() + "fdel&them=\"" + v(theme) + "\"&feat=\"" + v(feature) + "\"" +
                            Format("&fid=%ld", static_cast<long>(featureId));
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_FeatureAttributeChange(const char* file, const char* server, const char* project, const char* user,
                                        const char* password, int32_t lock, int32_t attributeNumber,
                                        const char* value, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    // Only the numbers go through Format. The value is joined on afterwards, so a '%' in it is
    // never read as a conversion; the other commands with quoted texts keep to the same split.
    const std::string url =
        lead.base() + Format("atcng&lock=%d&atnum=%d", lock, attributeNumber) + "&atval=\"" + v(value) + "\"";
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_FeatureCoordChange(const char* file, const char* server, const char* project, const char* user,
                                    const char* password, int32_t lock, int32_t coordNumber, double x, double y,
                                    const char* operation, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    const std::string url = lead.base() + Format("cocng&lock=%d&conum=%d&cox=%.14lf&coy=%.14lf", lock, coordNumber, x, y) +
                            "&coop=\"" + v(operation) + "\"";
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_GetEditTheme(const char* file, const char* server, const char* project, const char* user,
                              const char* password, int32_t refresh, uint32_t* error)
{
    return textMember(file, Lead(server, project, user, password).base() + "canadd", refresh, error);
}

int32_t QzwebCli_FeatureCommit(const char* file, const char* server, const char* project, const char* user,
                               const char* password, int32_t lock, int32_t save, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    return textMember(file,
                      lead.base() + Format("commit&lock=%ld&save=%ld", static_cast<long>(lock), static_cast<long>(save)),
                      refresh, error);
}

int32_t QzwebCli_AutoIndex(const char* file, const char* server, int32_t refresh, uint32_t* error)
{
    // The query is fixed, and neither project nor user and password are part of this request.
    return textMember(file, "http://" + v(server) + "/Qzweb_autoindex?new", refresh, error);
}

int32_t QzwebCli_CoordsConvert(const char* file, const char* server, const char* project, const char* user,
                               const char* password, const char* inputSystem, const char* outputSystem, double x,
                               double y, int32_t refresh, uint32_t* error)
{
    const Lead lead(server, project, user, password);
    // The project moves from the path into the "prj" parameter here, so base() cannot be used, but
    // the encoded values of Lead still serve.
    const std::string url = "http://" + lead.server + "/Qzweb_convert?prj=" + lead.project + "&user=" + lead.user +
                            "&pwd=" + lead.password + "&is=" + v(inputSystem) + "&os=" + v(outputSystem) +
                            Format("&x=%.14lf&y=%.14lf", x, y);
    return textMember(file, url, refresh, error);
}

int32_t QzwebCli_ReadProjectExtents(const char* server, const char* project, const char* user, const char* password,
                                    int32_t width, int32_t height, double* xmin, double* ymin, double* xmax,
                                    double* ymax)
{
    // Once the temporary name exists, every path must run on to the unlink at the end; an early
    // return further down would leave the file behind.
    CString path;
    if (!GetTemporaryFileName("WCL", &path)) return 0;
    int32_t result = 0;
    // The extents command can only write to a file, so its answer takes a detour through the
    // temporary one. A failure leaves result at 0, with no code passed on.
    if (QzwebCli_ProjectExtents(path.c_str(), server, project, user, password, width, height, 1, nullptr)) {
        // The four values are stored only when all four lines arrived.
        double values[4];
        // Counts the lines read, not the valid numbers: a line that does not start with a number
        // is stored as 0 and still counts. Reading stops after four, so further lines are ignored.
        int got = 0;
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            char line[1024];
            while (got < 4 && ReadTextLine(f, line, sizeof line)) values[got++] = strtod_l(line, nullptr, CLocale());
            std::fclose(f);
        }
        // The lines are taken in the order xmin, ymin, xmax, ymax. Each output may be null if the
        // caller does not need it, and the result is still 1.
        if (got == 4) {
            if (xmin) *xmin = values[0];
            if (ymin) *ymin = values[1];
            if (xmax) *xmax = values[2];
            if (ymax) *ymax = values[3];
            result = 1;
        }
    }
    ::unlink(path.c_str());
    return result;
}

}  // extern "C"
