#include "ClientSupport.h"

#include <chrono>
#include <mutex>

namespace plxcli {
namespace {

std::mutex g_hookMutex;
HostEventPump g_pump;
ShowTextObserver g_observer;
MessageBoxHook g_box;

}  // namespace

void SetHostEventPump(HostEventPump pump)
{
    std::lock_guard lock(g_hookMutex);
    g_pump = std::move(pump);
}

void SetShowTextObserver(ShowTextObserver observer)
{
    std::lock_guard lock(g_hookMutex);
    g_observer = std::move(observer);
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_box = std::move(hook);
}

int MessageBox(const char* text, unsigned type, int defaultAnswer)
{
    MessageBoxHook box;
    {
        std::lock_guard lock(g_hookMutex);
        box = g_box;
    }
    return box ? box(text, type, defaultAnswer) : defaultAnswer;
}

bool PumpHostEvents()
{
    HostEventPump pump;
    {
        std::lock_guard lock(g_hookMutex);
        pump = g_pump;
    }
    return pump ? pump() : true;
}

void NotifyShowText(long index, const std::string& text)
{
    ShowTextObserver observer;
    {
        std::lock_guard lock(g_hookMutex);
        observer = g_observer;
    }
    if (observer) observer(index, text);
}

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace plxcli
