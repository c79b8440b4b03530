// The place-name search of one municipality (template 396): the place names
// published beside the project as "<base>/Toponimi/<code>.zip", filtered by
// group and by text; OK returns the chosen place's position and name.
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "PluginApi.h"
#include "DialogSkinned.h"

class CSortListCtrl;
class QAbstractButton;
class QLineEdit;
class QPushButton;

struct PLUGIN_API CPlaceName {
    double X = 0, Y = 0, Z = 0;
    int32_t group = 0;
    int32_t category = 0;
    CString name;
};

// "Insediamenti", "Altro", "Naturali", "Idrografia" for 1-4, else "".
PLUGIN_API const char* PlaceGroupName(int group);
// The 112 feature classes (1-112), else "".
PLUGIN_API const char* PlaceCategoryName(int category);

// The place-name file: two lines per place ("%lf %lf %lf %ld %ld", then the
// name); a pair whose first line does not give five numbers is skipped, a
// last lone line ignored, lines cut at 1023 characters.
PLUGIN_API std::vector<CPlaceName> ParsePlaceNames(const char* data, size_t size);

// A municipality code names a URL and an archive entry: letters and digits
// only.
PLUGIN_API bool IsSafePlaceCode(const char* code);

// base + "/Toponimi/" + code + ".zip"; a base that is neither "http://",
// "https://" nor "file://" (any case) becomes a "file://" address with
// slashes. "" for an unsafe code
// or a missing base.
PLUGIN_API CString PlaceNamesAddress(const char* base, const char* code);

// The text of entry "<code>.txt" of a zip held in memory; false when the
// archive does not open or has no such entry. Nothing is written to disk.
PLUGIN_API bool ReadPlaceNamesEntry(CByteArray& zip, const char* code, std::string* text);

class PLUGIN_API CDlgPlaceNames : public CDialogSkinned {
public:
    static constexpr int kTemplate = 396;
    static constexpr int kList = 6119;

    explicit CDlgPlaceNames(QWidget* parent = nullptr);
    ~CDlgPlaceNames() override;

    // Inputs.
    CString m_municipalityName;
    CString m_municipalityCode;
    CString m_baseAddress;
    // Results after OK.
    double m_x = 0, m_y = 0, m_z = 0;
    CString m_name;

    bool OnInitDialog() override;
    // Fetches and reads the place names of the code (done by OnInitDialog).
    void LoadPlaceNames();
    void FillList();
    void OnGroup(int button, bool on);  // 294-297
    void OnAll();                       // 292 "Tutte"
    void OnNone();                      // 293 "Nessuna"
    void OnFilterChanged();             // edit 298
    void OnClearFilter();               // 210 "Azzera"
    void OnListClick();
    void OnOK();

    const std::vector<CPlaceName>& Records() const { return m_records; }
    CSortListCtrl* List() const { return m_list; }
    QPushButton* OkButton() const { return m_ok; }
    QLineEdit* FilterEdit() const { return m_filter; }
    QAbstractButton* GroupButton(int button) const { return m_groups[button - 294]; }
    const CString& LastAddress() const { return m_address; }
    // Why the list stayed empty after LoadPlaceNames ("" when it was read).
    const CString& Problem() const { return m_problem; }

private:
    void accept() override { OnOK(); }
    void WriteGroups();

    std::vector<CPlaceName> m_records;
    CSortListCtrl* m_list = nullptr;
    QLineEdit* m_filter = nullptr;
    QAbstractButton* m_groups[4] = {};  // 294 Insediamenti, 295 Naturali, 296 Idrografia, 297 Altro
    int m_groupOn[4] = {1, 1, 1, 1};
    QPushButton* m_ok = nullptr;
    CString m_address;
    CString m_problem;
};
