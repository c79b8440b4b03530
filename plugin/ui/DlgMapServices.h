// The two map-service dialogs: the services published by the national map
// portal's catalogue, and any WMS server typed or recalled by the user, whose
// layers the hosted map-service catalogue control shows. Capabilities are
// read as text, a line at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"

class QLineEdit;
class QPushButton;
class CHistoryCombo;
namespace plugin {
class CPindra;
}
class CSortListCtrl;

namespace mapservices {

// Lines of a reply one after another: up to each line feed (the last line
// may lack one), trimmed of white space at both ends.
class LineReader {
public:
    explicit LineReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Next(std::string& line);

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

// Whether line starts with tag, letter case ignored.
bool StartsWithTag(const std::string& line, const char* tag);
// The text of a tag line: after the first `tagLength` characters up to the
// next "<", or to the end.
std::string TagText(const std::string& line, size_t tagLength);

struct CatalogueEntry {
    std::string name;
    std::string title;
    std::string address;
};
std::vector<CatalogueEntry> ParseCatalogue(const std::vector<uint8_t>& reply);
// The name of the first layer that has one (a child's when the first layer
// has none); empty when none.
std::string FirstLayerName(const std::vector<uint8_t>& reply);
// The catalogue control's ticked layers ("layer\style" lines) as the
// comma-separated layers and styles ("default" when there are none).
void SplitVisibleLayers(const std::string& text, std::string& layers, std::string& styles);
// The catalogue's address on the configured portal host ("PortalHost" of
// the control's profile); empty while no host is configured.
std::string CatalogueAddress();

// The system of the territory's coordinates, in which map services are
// connected.
constexpr const char* kTerritorySystem = "EPSG:32632";
// Why the ticked layers of the service cannot be laid over the terrain (the
// message the user reads), or an empty text when they can or when the
// service's capabilities do not tell.
std::string SystemProblem(const std::string& address, const std::string& layers);
// The same judged from capabilities already fetched.
std::string SystemProblemOf(const std::string& capabilities, const std::string& address, const std::string& layers);

}  // namespace mapservices

class CDlgPortalServices : public CDialogSkinned {
public:
    static constexpr const char* kCataloguePath =
        "/cgi-bin/mapserv.exe?map=/ms_ogc/wms3d/catalogo.map&REQUEST=GetCapabilities&SERVICE=WMS&VERSION=1.1.1";

    explicit CDlgPortalServices(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void accept() override;
    void OnListClick();

    CSortListCtrl* List() const { return m_list; }
    QPushButton* OkButton() const { return m_ok; }

    // The catalogue's address; by default the one of the profile setting.
    std::string m_catalogueAddress;

    CString m_title;
    CString m_address;
    CString m_layerName;
    std::vector<CString> m_names;
    std::vector<CString> m_titles;
    std::vector<CString> m_addresses;

private:
    CSortListCtrl* m_list;
    QPushButton* m_ok;
};

class CDlgSelectWms : public CDialogSkinned {
public:
    explicit CDlgSelectWms(QWidget* parent = nullptr);
    ~CDlgSelectWms() override;
    bool OnInitDialog() override;
    void accept() override;
    void OnListLayers();

    CHistoryCombo* History() const { return m_history; }
    QPushButton* OkButton() const { return m_ok; }
    plugin::CPindra& Catalogue() { return *m_catalogue; }

    CString m_serverAddress;
    CString m_layers;
    CString m_styles;
    CString m_description;
    CString m_title;

private:
    std::unique_ptr<plugin::CPindra> m_catalogue;
    CHistoryCombo* m_history;
    QLineEdit* m_titleEdit;
    QLineEdit* m_descriptionEdit;
    QPushButton* m_ok;
};
