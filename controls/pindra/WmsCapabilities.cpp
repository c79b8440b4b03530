// The WMS catalogue: GetCapabilities 1.1.1 of a server into the tree, one
// check-box item per layer and one radio item per style.
#include "WmsCapabilities.h"

#include <tinyxml2.h>

#include <cstring>
#include <string_view>

#include "CatalogueLimits.h"
#include "Encoding.h"
#include "HttpGet.h"
#include "PindraCtrl.h"

namespace {

// Reported for a reply that does not parse, and as the start of the message for one with too many
// layers.
const char* const kParseError = "Errore nel parsing della risposta XML ricevuta dal server";

// Independent of the locale, and defined for negative char values, which bytes above 127 may have.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The position must not lie past the end of the text: the subtraction is unsigned and would wrap
// to a huge length.
bool StartsWithNoCase(std::string_view s, size_t at, std::string_view prefix)
{
    if (s.size() - at < prefix.size()) return false;
    return ::strncasecmp(s.data() + at, prefix.data(), prefix.size()) == 0;
}

// The end (one past the closing ">") of the declaration that starts at
// `at`, or npos when it never closes.
size_t DeclarationEnd(const std::string& s, size_t at)
{
    // Depth of square brackets. A ">" within the internal subset closes an inner declaration: in
    // "<!DOCTYPE a [<!ELEMENT b ANY>]>" only the last one ends the whole.
    int depth = 0;
    // Steps over the nine characters of "<!DOCTYPE", which the caller has already matched.
    size_t i = at + 9;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            // A quoted text is jumped as a whole, so brackets and ">" inside it do not count.
            const size_t close = s.find(c, i + 1);
            if (close == std::string::npos) return std::string::npos;
            i = close + 1;
        } else if (depth > 0 && s.compare(i, 4, "<!--") == 0) {
            // Comments are jumped too, as a lone apostrophe in one would otherwise open a quoted
            // text.
            const size_t close = s.find("-->", i + 4);
            if (close == std::string::npos) return std::string::npos;
            i = close + 3;
        } else if (c == '[') {
            ++depth;
            ++i;
        } else if (c == ']') {
            if (depth > 0) --depth;
            ++i;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string::npos;
}

// Reads only the first child: an element that is empty, or that starts with another element or a
// comment, gives an empty text.
CString TextOf(const tinyxml2::XMLElement* e)
{
    const tinyxml2::XMLNode* first = e->FirstChild();
    const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
    if (!text || !text->Value()) return CString();
    // Documents in a single-byte code page keep their letters.
    return CString(WindowsTextToUtf8(text->Value()));
}

bool NameIs(const tinyxml2::XMLElement* e, const char* name) { return ::strcasecmp(e->Name(), name) == 0; }

// Walks the Layer elements recursively and fills two structures side by side: the control's nodes
// and the tree items that point to them.
class CWmsReader {
public:
    explicit CWmsReader(CPindraCtrl& ctrl) : m_ctrl(ctrl), m_tree(ctrl.Tree()) {}

    // Children are handled in document order and the tree item is made at the Title, so the layers
    // and styles after it hang below this layer. Returns false only when the nesting is too deep.
    bool Layer(const tinyxml2::XMLElement* layer, CatalogNode* enclosing, HTREEITEM place, int depth)
    {
        // The outermost layer has depth 1, so 500 levels pass and the 501st fails. The bound also
        // limits the recursion on the stack.
        if (depth > kMaxWmsLayerDepth) return false;
        CatalogNode* node = m_ctrl.AddNode(enclosing);
        for (const tinyxml2::XMLElement* c = layer->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (NameIs(c, "Name")) {
                node->Name = TextOf(c);
            } else if (NameIs(c, "Title")) {
                node->Title = TextOf(c);
                node->item = m_tree.InsertItem(node->Title, place);
                m_tree.SetItemData(node->item, node);
            } else if (NameIs(c, "Abstract")) {
                node->Abstract = TextOf(c);
            } else if (NameIs(c, "SRS")) {
                node->SRS = TextOf(c);
            } else if (NameIs(c, "Layer")) {
                // A failure ends the walk at every level at once; FillFromCapabilities then clears
                // what was already added.
                if (!Layer(c, node, node->item, depth + 1)) return false;
            } else if (NameIs(c, "Style")) {
                Style(c, node);
            }
        }
        if (node->item) m_tree.Expand(node->item, TVE_EXPAND);
        return true;
    }

private:
    // Reads name and title first, since they may come in either order, and then adds the item and
    // its pair together. A style with neither adds nothing.
    void Style(const tinyxml2::XMLElement* style, CatalogNode* node)
    {
        CString name, title;
        for (const tinyxml2::XMLElement* c = style->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (NameIs(c, "Name"))
                name = TextOf(c);
            else if (NameIs(c, "Title"))
                title = TextOf(c);
        }
        if (name.IsEmpty() && title.IsEmpty()) return;
        // A style of a layer without an item goes to the top level, as a
        // sub-layer would.
        m_tree.InsertItem(title.IsEmpty() ? name : title, node->item);
        node->pairs.emplace_back(name, title);
    }

    CPindraCtrl& m_ctrl;
    ICatalogTree& m_tree;
};

}  // namespace

// Scans the raw bytes, so a tag inside an XML comment counts too. Closing tags do not, because "/"
// follows their "<".
size_t CountLayerTags(const CByteArray& reply)
{
    const char* data = reinterpret_cast<const char*>(reply.GetData());
    const size_t size = static_cast<size_t>(reply.GetSize());
    size_t count = 0;
    // Seven bytes are "<", "Layer" and the character after it. Stopping seven before the end keeps
    // p[6] inside the reply, and a shorter reply gives 0.
    for (const char* p = data; size >= 7 && p <= data + size - 7;) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(data + size - 7 - p) + 1));
        if (!p) break;
        const char after = p[6];
        if (::strncasecmp(p + 1, "Layer", 5) == 0 &&
            (after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n'))
            ++count;
        ++p;
    }
    return count;
}

// Leaves the address ready for more parameters: "wms" becomes "wms?", "wms?map=a" becomes
// "wms?map=a&", and one that already ends in "&" stays as it is.
CString CompleteWmsAddress(const CString& serverUrl)
{
    CString address = serverUrl;
    if (address.Find('?') < 0)
        address += "?";
    else if (!address.IsEmpty() && address[address.GetLength() - 1] != '&')
        address += "&";
    return address;
}

// Expects the result of CompleteWmsAddress; with a bare address the parameters would run into the
// path.
CString WmsCapabilitiesRequest(const CString& completedAddress)
{
    return completedAddress + "SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1";
}

// Works in two passes: the first copies the trimmed lines and notes where declarations start, the
// second cuts those out. Cutting needs the joined text, as a declaration may span several lines.
std::string PrepareCapabilitiesText(const CByteArray& reply)
{
    const char* data = reinterpret_cast<const char*>(reply.GetData());
    const size_t size = static_cast<size_t>(reply.GetSize());
    std::string text;
    // One byte more than the reply, for the line feed added to a last line that has none.
    text.reserve(size + 1);
    std::vector<size_t> declarations;  // starts of lines opening a declaration
    size_t pos = 0;
    while (pos < size) {
        const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        size_t end = lf ? static_cast<size_t>(lf - data) : size;
        size_t first = pos, last = end;
        while (first < last && IsSpace(data[first])) ++first;
        while (last > first && IsSpace(data[last - 1])) --last;
        // The offset is taken before the line is appended, so it points at the "<" in the new text
        // and not in the reply.
        if (last - first >= 9 && ::strncasecmp(data + first, "<!DOCTYPE", 9) == 0) declarations.push_back(text.size());
        text.append(data + first, last - first);
        text += '\n';
        pos = lf ? end + 1 : size;
    }
    // Remove each declaration, last first so that earlier offsets hold.
    for (size_t k = declarations.size(); k-- > 0;) {
        const size_t at = declarations[k];
        if (!StartsWithNoCase(text, at, "<!DOCTYPE")) continue;  // inside one removed below it
        const size_t stop = DeclarationEnd(text, at);
        // A declaration that never closes takes the rest of the text with it.
        text.erase(at, stop == std::string::npos ? std::string::npos : stop - at);
    }
    return text;
}

// Fills the tree from a reply already fetched. FALSE means XML that does not parse or layers
// nested too deep; a well-formed document without the expected elements gives TRUE and adds no
// layers.
BOOL CPindraCtrl::FillFromCapabilities(const CByteArray& reply)
{
    const std::string text = PrepareCapabilitiesText(reply);
    // Entities are resolved and runs of white space collapsed, so a title broken over two lines
    // becomes one line with a single blank.
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return FALSE;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("WMT_MS_Capabilities");
    const tinyxml2::XMLElement* capability = root ? root->FirstChildElement("Capability") : nullptr;
    const tinyxml2::XMLElement* first = capability ? capability->FirstChildElement("Layer") : nullptr;
    CWmsReader reader(*this);
    m_tree->BeginFill();
    bool ok = true;
    for (const tinyxml2::XMLElement* e = first; e && ok; e = e->NextSiblingElement())
        ok = reader.Layer(e, nullptr, TVI_ROOT, 1);
    m_tree->EndFill();
    // Layers read before the failure are dropped, so no half-filled catalogue remains.
    if (!ok) ClearCatalogue();
    return ok ? TRUE : FALSE;
}

// Checks in order of cost: the body size during the fetch, the layer count on the raw bytes, and
// only then the parse. Each failure leaves through FailConnection with its own message.
BOOL CPindraCtrl::ConnectToServer(const CString& ServerURL)
{
    BeginConnection();
    // Stored without the GetCapabilities parameters, so other requests can be built on it.
    m_address = CompleteWmsAddress(ServerURL);
    const CString request = WmsCapabilitiesRequest(m_address);
    CByteArray reply;
    CString error;
    const CatalogueLimits limits = ReadCatalogueLimits();
    HttpGetOptions options;
    options.maxBodyBytes = limits.capabilitiesBytes;
    if (!HttpGetData(request, &reply, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, nullptr, &error, nullptr,
                     options))
        return FailConnection(error);
    // Counted in the bytes before any parsing: the document tree of a
    // catalogue past the bound would take many times its size in memory.
    const size_t layers = CountLayerTags(reply);
    // A catalogue exactly at the limit still loads.
    if (layers > static_cast<size_t>(limits.capabilitiesLayers)) {
        CString tooMany;
        tooMany.Format("%s: più di %ld layer (MaxCapabilitiesLayers in %s)", kParseError, limits.capabilitiesLayers,
                       CatalogueLimitsFile().c_str());
        return FailConnection(tooMany);
    }
    if (!FillFromCapabilities(reply)) return FailConnection(kParseError);
    EndConnection(1);
    return TRUE;
}
