// The base of the framework's exceptions: an object thrown by pointer or by
// value whose error message can be asked for into a caller's buffer.
#pragma once

#include <cstring>
#include <string>

// Visible across libraries so that one library can catch what another threw.
class __attribute__((visibility("default"))) CException {
public:
    virtual ~CException() = default;

    // Copies the message, cut to maxLength - 1 characters and terminated, into
    // buffer; 1 when there is a message. helpContext, when given, gets 0.
    virtual int GetErrorMessage(char* buffer, unsigned maxLength, unsigned* helpContext = nullptr) const
    {
        if (helpContext) *helpContext = 0;
        return CopyMessage(Message(), buffer, maxLength);
    }

protected:
    // The full message of the exception; empty by default.
    virtual const char* Message() const { return ""; }

    static int CopyMessage(const char* text, char* buffer, unsigned maxLength)
    {
        if (!buffer || maxLength == 0) return 0;
        const size_t n = text ? std::strlen(text) : 0;
        const size_t kept = n < maxLength - 1 ? n : maxLength - 1;
        if (kept) std::memcpy(buffer, text, kept);
        buffer[kept] = '\0';
        return n > 0 ? 1 : 0;
    }
};

// A framework exception carrying a fixed text.
class __attribute__((visibility("default"))) CSimpleException : public CException {
public:
    explicit CSimpleException(const char* text = "") : m_text(text ? text : "") {}

protected:
    const char* Message() const override { return m_text.c_str(); }

private:
    std::string m_text;
};
