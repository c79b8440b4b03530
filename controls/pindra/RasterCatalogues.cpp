// The raster exchange and map-server catalogues: the themes a raster
// exchange server publishes to a user, and the maps of a map server with
// their layers.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "CatalogueLimits.h"
#include "Encoding.h"
#include "HttpGet.h"
#include "PindraCtrl.h"
#include "PrivateProfile.h"
#include "Home.h"
#include "ServerMap.h"
#include "ThemeListText.h"

namespace {

constexpr uint32_t kFetchFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
const char* const kPellixParseError = "Errore nel parsing della risposta ricevuta dal server Pellix";
// A folder that cannot be read gives the helper no reason to tell.
const char* const kFolderError = "Impossibile leggere l'elenco delle mappe";

// Every byte but the unreserved ones escaped, so that no value can add or
// change a field of the query.
CString Escaped(const CString& value)
{
    static const char* hex = "0123456789ABCDEF";
    CString out;
    for (unsigned char c : value.str()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

CString PellixDefaultLoginWord()
{
    // The same setting as the raster exchange server library's: what empty
    // credentials stand for.
    const std::string file = (vortana::ProfileFolder() / "PLXsvr2.ini").string();
    return vortana::ProfileReadString(file.c_str(), "Settings", "DefaultLoginWord", "bvgpq");
}

CString PellixThemeListRequest(const CString& address, const CString& user, const CString& password)
{
    CString request;
    request.Format("%s/ThemeList?user=%s&passwd=%s", address.c_str(), Escaped(user).c_str(),
                   Escaped(password).c_str());
    return request;
}

BOOL CPindraCtrl::ConnectToPellix(const CString& ServerAddress, const CString& User, const CString& Password)
{
    BeginConnection();
    const CString user = User.IsEmpty() ? PellixDefaultLoginWord() : User;
    const CString password = Password.IsEmpty() ? PellixDefaultLoginWord() : Password;
    m_address = ServerAddress;
    CByteArray reply;
    CString error;
    const CatalogueLimits limits = ReadCatalogueLimits();
    HttpGetOptions options;
    options.maxBodyBytes = limits.themeListBytes;
    // The request carries the password: it is never written anywhere.
    if (!HttpGetData(PellixThemeListRequest(ServerAddress, user, password), &reply, kFetchFlags, nullptr, &error,
                     nullptr, options))
        return FailConnection(error);

    // Bytes that are no text lines are no theme list, whatever records
    // their line feeds would cut out of them.
    if (!IsThemeListText(reply.GetData(), static_cast<size_t>(reply.GetSize()))) return FailConnection(kPellixParseError);
    long records = 0;
    for (uint8_t b : reply.vec()) records += b == '\n';
    if ((records + 1) / 5 > limits.themes) {
        CString tooMany;
        tooMany.Format("%s: più di %ld temi (MaxThemes in %s)", kPellixParseError, limits.themes,
                       CatalogueLimitsFile().c_str());
        return FailConnection(tooMany);
    }
    if (!FillFromThemeList(reply, ServerAddress)) return FailConnection(kPellixParseError);
    EndConnection(2);
    return TRUE;
}

BOOL CPindraCtrl::FillFromThemeList(const CByteArray& replyBytes, const CString& ServerAddress)
{
    // The lines ExtractLineFromBuffer would give, cut in one pass (taking
    // them off the front one by one costs the square of a long list).
    std::vector<CString> lines;
    const auto& bytes = replyBytes.vec();
    for (size_t pos = 0; pos < bytes.size();) {
        const auto lf = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), uint8_t('\n'));
        const size_t end = static_cast<size_t>(lf - bytes.begin());
        lines.push_back(CString(WindowsTextToUtf8(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(pos), lf))));
        pos = end + 1;
    }

    m_tree->BeginFill();
    CatalogNode* root = nullptr;
    for (size_t r = 0; r + 5 <= lines.size(); r += 5) {
        if (!root) {
            root = AddNode(nullptr, false);
            root->Name = root->Title = "Brevant Pellix Server - " + ServerAddress;
            root->item = m_tree->InsertItem(root->Title, TVI_ROOT);
            m_tree->SetItemData(root->item, root);
        }
        CatalogNode* theme = AddNode(root);
        theme->Name = lines[r];
        theme->Title = lines[r + 1].IsEmpty() ? lines[r] : lines[r + 1];
        double cell = 0, bits = 0;
        if (std::sscanf(lines[r + 3].c_str(), "%lf %lf", &cell, &bits) < 1) cell = 0;
        // A count beyond any depth (or not a number at all) shows as 0.
        const long depth = bits >= -1e9 && bits <= 1e9 ? static_cast<long>(bits) : 0;
        theme->Abstract.Format("Extents = %s\nCellsize = %.12G\nBit per pixel = %ld", lines[r + 2].c_str(), cell,
                               depth);
        theme->SRS = lines[r + 4];
        theme->item = m_tree->InsertItem(theme->Title, root->item);
        m_tree->SetItemData(theme->item, theme);
    }
    if (!root) {
        m_tree->EndFill();
        return FALSE;
    }
    m_tree->Expand(root->item, TVE_EXPAND);
    m_tree->EndFill();
    return TRUE;
}

CString CompleteServerMapAddress(const CString& ServerURL)
{
    const bool known = servermap::IsFileAddress(ServerURL) || servermap::IsHttpAddress(ServerURL) ||
                       strncasecmp(ServerURL.c_str(), "http://", 7) == 0;
    if (known) return ServerURL;
    std::string path = ServerURL.str();
    for (char& c : path)
        if (c == '\\') c = '/';
    return "file://" + path;
}

BOOL CPindraCtrl::ConnectToServerMap(const CString& ServerURL)
{
    BeginConnection();
    m_address = CompleteServerMapAddress(ServerURL);
    CString list, error;
    HttpGetOptions options;
    options.maxBodyBytes = ReadCatalogueLimits().mapFileBytes;
    if (!HttpGetText(m_address + "/Maps.map", &list, kFetchFlags, nullptr, &error, nullptr, options))
        return FailConnection(error.IsEmpty() ? CString(kFolderError) : error);

    const std::vector<std::string> lines = servermap::SplitLines(list);
    m_tree->BeginFill();
    CatalogNode* root = nullptr;
    for (size_t r = 0; r + 3 <= lines.size(); r += 3) {
        if (!root) {
            root = AddNode(nullptr, false);
            root->Name = root->Title = "Layer pubblicati da " + ServerURL;
            root->item = m_tree->InsertItem(root->Title, TVI_ROOT);
            m_tree->SetItemData(root->item, root);
        }
        const CString name = servermap::WithoutTrailingControl(lines[r + 1]);
        const CString title = servermap::WithoutTrailingControl(lines[r + 2]);
        CatalogNode* mapNode = AddNode(root);
        mapNode->Name = name;
        mapNode->Title = title.IsEmpty() ? name : title;
        mapNode->item = m_tree->InsertItem(mapNode->Title, root->item);
        m_tree->SetItemData(mapNode->item, mapNode);
        // Description files are looked up beside the map list, so that a
        // plain folder path finds them as well as an address does.
        // A map name from the list is a reference like a layer's: one that
        // leads outside the server's place is not read (no layers).
        CServerMap map;
        if (servermap::IsSafeReference(name) && !map.Load(m_address + "/" + name + ".txt"))
            map.LoadSingle(m_address + "/" + name);
        for (int i = map.GetLayerCount() - 1; i >= 0; --i) {
            const CServerMapLayer* layer = map.Layer(i);
            m_tree->InsertItem(layer->name, mapNode->item);
            mapNode->pairs.emplace_back(layer->name, layer->visible != 0 ? "1" : "0");
        }
        m_tree->Expand(mapNode->item, TVE_EXPAND);
    }
    if (root) m_tree->Expand(root->item, TVE_EXPAND);
    m_tree->EndFill();
    EndConnection(3);
    return TRUE;
}
