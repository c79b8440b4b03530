// The saved properties of the main control: the values a container keeps
// for it between sessions, by name, and the exchange that saves, loads or
// resets them.
#pragma once

#include <map>
#include <string>

#include "Variant.h"
#include "PluginApi.h"

using CPropertyBag = std::map<std::string, COleVariant>;

class PLUGIN_API CPropExchange {
public:
    enum Mode { Save, Load, Reset };
    // Save writes into bag; Load reads from it; Reset uses no bag (every
    // property takes its default).
    CPropExchange(Mode mode, CPropertyBag* bag) : m_mode(mode), m_bag(bag) {}

    bool IsLoading() const { return m_mode != Save; }
    Mode GetMode() const { return m_mode; }

    // The version of the saved properties, kept as "_Version". Saving and
    // resetting write or take `version`; loading reads the stored one (ours
    // when none is stored) and answers false when it differs and
    // converting is not allowed.
    bool ExchangeVersion(long version, bool allowConvert);
    long GetVersion() const { return m_version; }

    // One property of type long (colours included). Loading takes the
    // default when the bag has no such value or it is not a number.
    void ExchangeLong(const char* name, long& value, long defaultValue);

private:
    Mode m_mode;
    CPropertyBag* m_bag;
    long m_version = 0;
};
