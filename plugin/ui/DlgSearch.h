// The advanced search dialog of the main control (template 380): the same
// completion search as the control's search bar in a larger window, with the
// place names of the chosen municipality and the recent searches, both of
// which end the dialog at once with a result left in the control.
#pragma once

#include <functional>
#include <memory>

#include "CString.h"
#include "DialogSkinned.h"
#include "PluginApi.h"

class CAutoCompleteEdit;
class CDlgPlaceNames;
class QAbstractButton;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

// What the dialog asks of the main control.
class ISearchDialogOwner {
public:
    virtual ~ISearchDialogOwner() = default;
    virtual bool IsTouchInterface() = 0;
    // Forgets the pending search result and the refined location.
    virtual void ClearSearchResults() = 0;
    // Fill a completion edit for mode 0, 1 or 2 (the control's bar follows).
    virtual void SetSearchModeAll(CAutoCompleteEdit* edit) = 0;
    virtual void SetSearchModePlaces(CAutoCompleteEdit* edit) = 0;
    virtual void SetSearchModePoi(CAutoCompleteEdit* edit) = 0;
    virtual void SetCompletionAnywhere(int flag, CAutoCompleteEdit* edit) = 0;
    virtual int GetRecentSearchCount() = 0;
    virtual void FillRecentSearchMenu(QMenu* popup) = 0;
    // Makes the recent search at the sorted menu position the pending
    // result; false when there is none.
    virtual bool ChooseRecentSearch(int position) = 0;
    // The town behind an item id: its name and ISTAT code; false when the
    // id is no town.
    virtual bool GetTownForItem(int itemData, CString* name, CString* code) = 0;
    // The address of the current model (base address, separator, folder).
    virtual CString GetModelAddress() = 0;
    virtual void SetRefinedLocation(double x, double y, double z, const char* name) = 0;
};

class PLUGIN_API CDlgSearch : public CDialogSkinned {
public:
    static constexpr int kTemplate = 380;
    static constexpr int kRecentMenu = 3139;
    static constexpr int kTimerPeriodMs = 400;

    explicit CDlgSearch(QWidget* parent = nullptr);
    ~CDlgSearch() override;

    // Set before running, read after OK.
    ISearchDialogOwner* m_owner = nullptr;
    CString m_searchText;
    int m_itemData = -1;
    int m_searchMode = 0;     // 0 all, 1 places, 2 points of interest
    int m_matchAnywhere = 0;  // 0 start of the words, 1 anywhere

    bool OnInitDialog() override;
    void OnTimer1();
    void OnModeButton(int mode);
    void OnMatchButton(int anywhere);
    void OnPlaceNames();     // button 299
    void OnRecentSearches(); // button 300
    void OnRecentCommand(int command);  // 15000-16000
    void OnOK();

    // How the nested place-name dialog and the recent-search menu run
    // (tests replace them): the dialog's result code, the chosen command
    // (0 for none).
    std::function<int(CDlgPlaceNames&)> m_placeNamesRunner;
    std::function<int(QMenu&)> m_menuRunner;

    CAutoCompleteEdit* Completion() const { return m_completion.get(); }
    QLineEdit* Edit() const { return m_edit; }
    QPushButton* PlaceNamesButton() const { return m_placeNames; }
    QPushButton* RecentButton() const { return m_recent; }
    QRadioButton* ModeButton(int mode) const { return m_modes[mode]; }
    QPushButton* MatchButton(int anywhere) const { return m_match[anywhere]; }
    bool IsTimerRunning() const;
    bool IsFirstFocusPending() const { return m_firstFocus; }

private:
    void accept() override { OnOK(); }

    QLineEdit* m_edit = nullptr;
    std::unique_ptr<CAutoCompleteEdit> m_completion;
    QRadioButton* m_modes[3] = {};
    QPushButton* m_match[2] = {};
    QPushButton* m_placeNames = nullptr;
    QPushButton* m_recent = nullptr;
    QTimer* m_timer = nullptr;
    bool m_firstFocus = true;
};
