#include "ClientSupport.h"

#include <chrono>
#include <mutex>

#include "QzWebMsg.h"

namespace plxcli {
namespace {

// Kept for the life of the process (never destroyed): connections still
// open when the library unloads end their links through these hooks, after
// other objects of the library may already be gone.
struct Hooks {
    std::mutex mutex;
    HostEventPump pump;
    ShowTextObserver observer;
    MessageBoxHook box;
};
Hooks& hooks()
{
    static Hooks* h = new Hooks;
    return *h;
}

}  // namespace

void SetHostEventPump(HostEventPump pump)
{
    std::lock_guard lock(hooks().mutex);
    hooks().pump = std::move(pump);
}

void SetShowTextObserver(ShowTextObserver observer)
{
    std::lock_guard lock(hooks().mutex);
    hooks().observer = std::move(observer);
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard lock(hooks().mutex);
    hooks().box = std::move(hook);
}

int MessageBox(const char* text, unsigned type, int defaultAnswer)
{
    MessageBoxHook box;
    {
        std::lock_guard lock(hooks().mutex);
        box = hooks().box;
    }
    return box ? box(text, type, defaultAnswer) : defaultAnswer;
}

bool PumpHostEvents()
{
    HostEventPump pump;
    {
        std::lock_guard lock(hooks().mutex);
        pump = hooks().pump;
    }
    return pump ? pump() : true;
}

void NotifyShowText(long index, const std::string& text)
{
    ShowTextObserver observer;
    {
        std::lock_guard lock(hooks().mutex);
        observer = hooks().observer;
    }
    if (observer) observer(index, text);
}

void SetMaxMessageBytes(size_t bytes) { SetQzWebMaxMessageBytes(bytes); }
size_t MaxMessageBytes() { return QzWebMaxMessageBytes(); }

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace plxcli
