// A web GIS server of our own for tests of the web map client: it serves the
// projects of one folder on a loopback HTTP server and answers every
// stateless command from that data. Formats are described in README.md.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpTestServer.h"

namespace vortana::webgis {

struct Feature {
    int id = 0;
    std::vector<unsigned> parts;  // point counts per part
    std::vector<double> x, y;
    std::vector<std::string> values;  // one per field of the theme
    bool deleted = false;
};

struct Theme {
    std::string name, longName, file;
    unsigned permissions = 0;
    int visible = 1;
    int kind = 0;  // 0 point, 1 arc, 2 polygon
    unsigned char rgb[3] = {200, 0, 0};
    std::vector<std::string> fields;
    std::vector<Feature> features;
};

struct Project {
    std::string path, description, picture = "gif";  // gif, jpeg or png
    std::vector<Theme> themes;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// What one session holds, with the texts decoded.
struct SessionLists {
    bool open = false;
    std::vector<std::string> beforeDraw, afterDraw, selection;
    std::string coordinates;  // sent and not yet used by an edit
};

class WebGisServer {
public:
    // Reads folder/webgis.txt and the shapefiles it names; Ok() tells whether
    // that worked (Error() says why not).
    explicit WebGisServer(const std::string& folder);
    ~WebGisServer();
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    int Port() const;
    std::string Host() const;  // "127.0.0.1:PORT"
    std::vector<test::HttpRequest> Requests() const;

    // A session's state as the tests see it; open is false for an unknown one.
    SessionLists Session(int sid) const;
    // The number the next sess_open will give.
    int NextSession() const;

    // The answer to one request (the HTTP server calls this).
    test::HttpReply Answer(const test::HttpRequest& request);

    // Percent escapes decoded; a "+" stays.
    static std::string Decode(const std::string& text);
    // The query's keys with decoded values; a value between double quotes
    // loses them. A key without "=" has an empty value.
    static std::map<std::string, std::string> ParseQuery(const std::string& query);

private:
    struct Edit {
        std::string project;
        size_t theme = 0;
        int featureId = 0;  // 0 for a feature being added
        Feature feature;
    };

    // A picture to draw once the lock is let go.
    struct DrawJob {
        std::shared_ptr<const Project> project;
        std::vector<bool> shown;
        int width = 0, height = 0, itemHeight = 0;
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        bool legend = false;
    };
    test::HttpReply answerLocked(const test::HttpRequest& request, DrawJob& job);
    // The project as it is now, shared by the drawings until it changes.
    std::shared_ptr<const Project> snapshotOf(const Project& p);

    bool load(const std::string& folder);
    bool loadTheme(const std::string& folder, Theme& theme);
    bool authorised(const std::map<std::string, std::string>& q) const;
    Project* findProject(const std::string& path);
    test::HttpReply text(const std::string& body) const;
    // Touches no member: runs outside the lock.
    static test::HttpReply picture(const Project& p, const std::vector<bool>& shown, int width, int height,
                                   double xmin, double ymin, double xmax, double ymax, bool legend, int itemHeight);
    std::string identify(Project& p, const std::map<std::string, std::string>& q, bool edit);
    std::string projectCommand(Project& p, const std::map<std::string, std::string>& q);
    std::string convert(const std::map<std::string, std::string>& q);
    std::vector<bool> shownThemes(const Project& p, const std::map<std::string, std::string>& q) const;

    // Per session: list entries and coordinates as sent (escapes kept, the
    // pieces joined), decoded only when read.
    struct SessionData {
        std::vector<std::string> before, after, selection;
        std::string coordinates;
    };
    std::string sessionCommand(SessionData& s, const std::string& cmd, const std::string& rawQuery,
                               const std::map<std::string, std::string>& q);
    bool editCommand(Project& p, const std::map<std::string, std::string>& q, SessionData* s, std::string* answer);
    // The answer of a session edit or look-up, "-" for any other command.
    std::string editAnswer(Project& p, const std::map<std::string, std::string>& q, SessionData* s);

    std::string m_error;
    std::map<int, SessionData> m_sessions;
    std::vector<Project> m_projects;
    std::map<std::string, std::string> m_users;  // name -> password
    mutable std::mutex m_mu;
    int m_nextSession = 4711;
    int m_nextLock = 1;
    std::map<int, Edit> m_edits;
    std::map<std::string, std::shared_ptr<const Project>> m_snapshots;
    std::unique_ptr<test::HttpTestServer> m_http;
};

}  // namespace vortana::webgis
