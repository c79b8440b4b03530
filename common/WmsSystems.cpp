/*
 * Parses a map service's capabilities, works out which coordinate systems its layers share, and
 * picks the one to ask for. ListedSystems runs Walk down the layer tree and keeps the codes common
 * to the named layers. Choose can then look in that list for the caller's own system, or for a
 * substitute from kNational. Codes are trimmed and put in upper case on the way in, so the later
 * comparisons are plain exact matches. No state outlasts a call.
 */
#include "WmsSystems.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <tinyxml2.h>

namespace wmssystems {

namespace {

std::string Upper(std::string s)
{
    // Bytes above 0x7F may be negative as plain char, and toupper is undefined for those without
    // the cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The element's name without a namespace prefix.
bool Is(const tinyxml2::XMLElement* e, const char* name)
{
    const char* n = e->Name();
    const char* colon = std::strrchr(n, ':');
    return std::strcmp(colon ? colon + 1 : n, name) == 0;
}

std::string TextOf(const tinyxml2::XMLElement* e)
{
    // GetText gives null for an element with no leading text, which becomes an empty string here.
    const char* t = e->GetText();
    return t ? Trim(t) : std::string();
}

// Adds the element's codes (one or several separated by white space).
void AddCodes(const std::string& text, std::vector<std::string>* to)
{
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > pos) {
            const std::string code = Upper(text.substr(pos, end - pos));
            // Repeats are dropped and first-seen order is kept; ListedSystems passes that order on
            // to its result.
            if (std::find(to->begin(), to->end(), code) == to->end()) to->push_back(code);
        }
        pos = end;
    }
}

struct Walk {
    // Held by reference, so the caller's list must outlive the walk; found and seen run parallel
    // to it by index.
    const std::vector<std::string>& wanted;
    std::vector<std::vector<std::string>> found;  // per wanted layer
    std::vector<bool> seen;
    // Layers nest deeply in some catalogues; the walk keeps an explicit
    // stack of the inherited lists instead of recursing.
    void Run(const tinyxml2::XMLElement* capability)
    {
        found.assign(wanted.size(), {});
        seen.assign(wanted.size(), false);
        struct Frame {
            const tinyxml2::XMLElement* layer;
            std::vector<std::string> inherited;
        };
        std::vector<Frame> stack;
        for (const tinyxml2::XMLElement* e = capability->FirstChildElement(); e; e = e->NextSiblingElement())
            if (Is(e, "Layer")) stack.push_back({e, {}});
        while (!stack.empty()) {
            // The last pushed layer is taken first, so of two siblings with the same wanted name
            // the later one in the document wins.
            Frame f = std::move(stack.back());
            stack.pop_back();
            std::vector<std::string> systems = f.inherited;
            std::string name;
            // All children are read before the name is compared, since codes may follow the Name
            // element. With EPSG:4326 inherited and EPSG:32632 its own, a layer ends up with both,
            // in that order.
            for (const tinyxml2::XMLElement* c = f.layer->FirstChildElement(); c; c = c->NextSiblingElement()) {
                if (Is(c, "SRS") || Is(c, "CRS")) AddCodes(TextOf(c), &systems);
                else if (Is(c, "Name")) name = TextOf(c);
            }
            // A nameless layer matches nothing but still hands its codes down. A name wanted twice
            // fills both slots.
            for (size_t i = 0; i < wanted.size(); ++i)
                if (!seen[i] && !name.empty() && name == wanted[i]) {
                    seen[i] = true;
                    found[i] = systems;
                }
            for (const tinyxml2::XMLElement* c = f.layer->FirstChildElement(); c; c = c->NextSiblingElement())
                if (Is(c, "Layer")) stack.push_back({c, systems});
        }
    }
};

struct National {
    int code;
    const char* epsg;
};
// In the order a substitute is taken: the same datum as the terrain's
// WGS84 first, then ED50, then Roma 40.
constexpr National kNational[] = {
    {1005, "EPSG:32632"}, {1006, "EPSG:32633"}, {1010, "EPSG:4326"},
    {1001, "EPSG:23032"}, {1002, "EPSG:23033"}, {1008, "EPSG:4230"},
    {1003, "EPSG:3003"},  {1004, "EPSG:3004"},  {1009, "EPSG:4265"},
};

}  // namespace

bool ListedSystems(const std::string& capabilities, const std::vector<std::string>& layers,
                   std::vector<std::string>* systems)
{
    systems->clear();
    if (layers.empty()) return false;
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (doc.Parse(capabilities.data(), capabilities.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* capability = nullptr;
    if (root)
        for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e && !capability; e = e->NextSiblingElement())
            if (Is(e, "Capability")) capability = e;
    if (!capability) return false;
    Walk walk{layers, {}, {}};
    walk.Run(capability);
    if (std::find(walk.seen.begin(), walk.seen.end(), false) != walk.seen.end()) return false;
    // Goes through the first layer's codes and keeps those the others also hold: EPSG:4326,
    // EPSG:32632, EPSG:3003 against EPSG:3003, EPSG:4326 leaves EPSG:4326, EPSG:3003. Reading
    // found[0] relies on the early return for an empty layer list.
    for (const std::string& code : walk.found[0]) {
        bool everywhere = true;
        for (size_t i = 1; i < walk.found.size() && everywhere; ++i)
            everywhere = std::find(walk.found[i].begin(), walk.found[i].end(), code) != walk.found[i].end();
        if (everywhere) systems->push_back(code);
    }
    return true;
}

int NationalSystemOf(const std::string& srs)
{
    const std::string u = Upper(Trim(srs));
    for (const National& n : kNational)
        if (u == n.epsg) return n.code;
    return 0;
}

std::string Choose(const std::string& own, const std::vector<std::string>& listed)
{
    const std::string mine = Upper(Trim(own));
    if (std::find(listed.begin(), listed.end(), mine) != listed.end()) return mine;
    if (NationalSystemOf(mine) == 0) return {};
    // Table order decides, not the service's: for EPSG:3003 with EPSG:4265 and EPSG:4326 listed,
    // EPSG:4326 is taken.
    for (const National& n : kNational)
        if (std::find(listed.begin(), listed.end(), n.epsg) != listed.end()) return n.epsg;
    return {};
}

std::vector<std::string> LayerNames(const std::string& commaList)
{
    std::vector<std::string> names;
    size_t pos = 0;
    // The equality gives a trailing comma or an empty list one more pass, whose empty name is
    // dropped; the last piece sets pos past the size and ends the loop.
    while (pos <= commaList.size()) {
        size_t end = commaList.find(',', pos);
        if (end == std::string::npos) end = commaList.size();
        const std::string name = Trim(commaList.substr(pos, end - pos));
        if (!name.empty()) names.push_back(name);
        pos = end + 1;
    }
    return names;
}

std::string NoSystemMessage(const std::string& address, const std::string& own,
                            const std::vector<std::string>& listed)
{
    // The message box takes the lines as they come: short ones keep it on
    // the screen, however many systems a service lists.
    std::string offered;
    // Six codes go on a line: with seven listed, the seventh starts a second line.
    for (size_t i = 0; i < listed.size(); ++i) offered += (i == 0 ? "" : i % 6 == 0 ? ",\n" : ", ") + listed[i];
    if (offered.empty()) offered = "nessuno";
    return "Il servizio WMS " + address +
           "\nnon offre i layer scelti in un sistema di coordinate che il programma\nsappia convertire in quello "
           "del territorio (" +
           Upper(Trim(own)) + "):\nla mappa non pu\xC3\xB2 essere mostrata sul terreno.\n\nSistemi offerti dal servizio:\n" +
           offered + ".";
}

}  // namespace wmssystems
