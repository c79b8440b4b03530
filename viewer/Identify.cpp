#include "Identify.h"

#include "GlHeaders.h"

BOOL CIdentify::RegisterObject(CIdentifyEntry* entry)
{
    const auto name = static_cast<unsigned int>(m_names.size());
    m_names[name] = entry;
    glLoadName(name);
    return TRUE;
}

void CIdentify::ClearNames() { std::unordered_map<unsigned int, CIdentifyEntry*>().swap(m_names); }

CIdentifyEntry* CIdentify::LookupName(unsigned int name) const
{
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second;
}
