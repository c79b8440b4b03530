// One socket link to an exchange server: the login, requests and replies as
// CQzWebMsg archives, the reply wait on the caller's thread and the end of
// the link. Replies are read only inside the wait (and the liveness test),
// on the thread that made the link.
#pragma once

#include <asio.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QzWebMsg.h"

class IAdvanceWindow;

class CQzWebClientObject {
public:
    CQzWebClientObject();
    virtual ~CQzWebClientObject();
    CQzWebClientObject(const CQzWebClientObject&) = delete;
    CQzWebClientObject& operator=(const CQzWebClientObject&) = delete;

    // The display operation: does nothing here.
    virtual void ShowText(const std::string& text);
    // Dispatch of the reply just read into m_msg.
    virtual void OnMessage();

    bool OpenLink(const std::string& user, const std::string& password, const std::string& server, long port);
    // Sends the message with the request word; false when nothing could be sent.
    bool SendRequest(const std::string& word, uint32_t code, bool clear);
    // 1 when a reply came, 0 after the wait, 2 when the host is quitting.
    int WaitReply(const std::string& word, uint32_t code, bool clear, double seconds);
    bool IsLinkAlive();
    void EndLink();
    // Reads replies until one is dispatched or the seconds have passed.
    void PollLink(double seconds);
    bool HasSocket() const { return m_socket != nullptr; }

    CQzWebMsg m_msg;
    long m_pending = 1;
    IAdvanceWindow* m_linkWindow = nullptr;
    double m_lastReplyTime = 0;
    double m_replySeconds = 0;

protected:
    std::string m_linkUser;

private:
    void armRead();
    void onBytes(size_t n);
    void failRead();
    void freeSocket();

    asio::io_context m_io;
    std::unique_ptr<asio::ip::tcp::socket> m_socket;
    bool m_storing = false;   // the storing side is usable
    bool m_loading = false;   // the loading side is usable
    bool m_reading = false;   // a read is armed
    std::string m_linkPassword;
    std::vector<uint8_t> m_in;
    uint8_t m_chunk[4096];
    double m_sendTime = 0;
};
