// One connection to a raster exchange source and the operations on it, by
// transport: in-process (the server library on a configuration database),
// HTTP ("ppp.htm" queries) or a socket link.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "PLXcli2.h"
#include "QzWebClientObject.h"

class CPellixConnection : public CQzWebClientObject {
public:
    CPellixConnection();
    ~CPellixConnection() override;

    void ShowText(const std::string& text) override;
    void OnMessage() override;

    long m_index = -1;  // slot in the table, for the text observer

    std::string m_targetFile;
    std::vector<std::string> m_themes;
    std::string m_activeTheme;
    std::string m_user;
    std::string m_password;
    long m_userId = 0;
    long m_groupId = 0;
    std::string m_server;
    long m_port = 0;
    int m_lastImage = -1;
    double m_lastXmin = 0, m_lastYmin = 0, m_lastXmax = 0, m_lastYmax = 0;
    long m_lastWidth = -1, m_lastHeight = -1;
    std::string m_lastTheme;
    double m_waitTime = 50.0;
    std::string m_error;
    PLXcli2LastImage m_block{};
    double m_pixelSize = 0.00028;
    bool m_inProcess = false;
    std::string m_dbPath;
    long m_serverIndex = -1;
    IAdvanceWindow* m_window = nullptr;
    bool m_http = false;
    std::string m_httpServer;
    // What the socket replies left: the extent, and whether the last image
    // reply delivered a picture.
    double m_extent[4] = {0, 0, 0, 0};
    bool m_extentReplied = false;
    bool m_imageDelivered = false;

    // Transport steps of PLXcli2_Connect; true on success.
    bool ConnectInProcess(const std::string& path);
    bool ConnectHttp();
    bool ConnectSocket();

    bool IsConnected();
    void FreeLastImage();
    void Notify();

    // The HTTP routine: 0, 26001 or 26002 (the status of a non-200 reply
    // goes into *statusText).
    // The body is bounded by what the call can use (maxBody bytes): past
    // it the call fails and *statusText tells so.
    long HttpGet(const std::string& url, std::vector<uint8_t>& body, std::map<std::string, std::string>* headers,
                 std::string* statusText, int64_t maxBody);
    // The query base "http://server:port/ppp.htm?".
    std::string HttpBase() const;

    long SetActiveTheme(const char* expression);
    long GetActiveTheme(std::string& expression);
    long GetActiveThemeExtent(long width, long height, double* xmin, double* ymin, double* xmax, double* ymax,
                              long* pixelWidth, long* pixelHeight, long* bits);
    long GetImageRect(long width, long height, double xmin, double ymin, double xmax, double ymax, const char* file);
    long GetImagePos(long width, long height, double x, double y, double factor, const char* file);

    // Index of the theme record whose name is the expression's theme name.
    long FindTheme(const std::string& expression, bool ignoreCase) const;

private:
    long imageInProcess(long width, long height, double xmin, double ymin, double xmax, double ymax, bool toFile);
    long imageHttp(long width, long height, double xmin, double ymin, double xmax, double ymax, bool toFile);
    long imageSocket(long width, long height, double xmin, double ymin, double xmax, double ymax, bool toFile);
    bool queryExtent(const std::string& expression, double* xmin, double* ymin, double* xmax, double* ymax);
    // Writes or decodes a delivered picture: with a file, bytes of the
    // transport type go to the target (unchanged when the types agree),
    // with its world file; without, into a new last image.
    bool takePicture(const std::vector<uint8_t>& body, long transportType, bool toFile, double ulx, double uly,
                     double cell);
    void fillBlockStart(bool toFile);
};

