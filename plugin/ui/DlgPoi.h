// The point-of-interest dialog (new, modify or delete a named marker with an
// optional picture, a link and a description) and the image chooser that
// its picture button opens on the control's picture folder.
#pragma once

#include <QAbstractListModel>
#include <QImage>

#include <functional>
#include <map>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"
#include "PluginApi.h"

class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;
class QSlider;

class PLUGIN_API CDlgPoi : public CDialogSkinned {
public:
    static constexpr int kTemplate = 274;

    // Reads "POIdimension", "POIopacity" and "DisegnaImmagine".
    explicit CDlgPoi(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // OK: a name is required, a name already in the database asks first;
    // the three settings are written only here.
    void accept() override;
    void OnDelete();
    void OnDrawPictureToggled(bool on);
    void OnPictureButton();

    // Inputs (set before running) and results (read after OK).
    CString m_pictureFolder;
    bool m_modify = false;
    bool m_deleteRequested = false;
    CString m_databasePath;
    CString m_name, m_url;
    int m_size = 50;
    int m_opacity = 80;
    CString m_description;
    bool m_drawPicture = true;
    CString m_picturePath;

    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* DescriptionEdit() const { return m_descriptionEdit; }
    QLineEdit* UrlEdit() const { return m_urlEdit; }
    QCheckBox* DrawPictureCheck() const { return m_check; }
    QPushButton* PictureButton() const { return m_pictureButton; }
    QPushButton* DeleteButton() const { return m_deleteButton; }
    QSlider* SizeSlider() const { return m_sizeSlider; }
    QSlider* OpacitySlider() const { return m_opacitySlider; }

private:
    void loadButtonIcon();
    void toControls();
    void fromControls();

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_descriptionEdit = nullptr;
    QLineEdit* m_urlEdit = nullptr;
    QCheckBox* m_check = nullptr;
    QPushButton* m_pictureButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_ok = nullptr;
    QSlider* m_sizeSlider = nullptr;
    QSlider* m_opacitySlider = nullptr;
};

// The chooser's list: the file names, with their pictures drawn into
// 32 x 32 icons only when the view asks for them.
class PLUGIN_API CImageListModel : public QAbstractListModel {
public:
    void Reset(const CString& folder, const std::vector<CString>& names);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const CString& Name(int row) const { return m_names[size_t(row)]; }
    int DrawnCount() const { return int(m_icons.size()); }

private:
    CString m_folder;
    std::vector<CString> m_names;
    mutable std::map<int, QImage> m_icons;
};

class PLUGIN_API CDlgSelectImage : public CDialogSkinned {
public:
    static constexpr int kTemplate = 3157;
    static constexpr int kListId = 4050;

    explicit CDlgSelectImage(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void FillList();
    void accept() override;
    void reject() override;

    CString m_folder;
    CString m_chosenName;  // in: to preselect; out: the chosen file name

    QListView* List() const { return m_list; }
    CImageListModel* Model() const { return m_model; }
    QPushButton* OkButton() const { return m_ok; }
    int SelectedRow() const;

    // The placement "DialogSelImmaginiPos" asks for, from the current one,
    // on a screen of the given size.
    static QRect RestoredPlacement(const QRect& current, const char* saved, const QSize& screen);

protected:
    void resizeEvent(class QResizeEvent* event) override;
    void moveEvent(class QMoveEvent* event) override;

private:
    void savePlacement();
    void updateOk();

    QListView* m_list = nullptr;
    CImageListModel* m_model = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_tracking = false;
};

// Runs the dialogs modally and answers QDialog::Accepted or Rejected; tests
// set their own runners, nullptr restores exec().
using PoiDialogRunner = std::function<int(CDlgPoi&)>;
PLUGIN_API void SetPoiDialogRunner(PoiDialogRunner runner);
PLUGIN_API int RunPoiDialog(CDlgPoi& dlg);
using SelectImageRunner = std::function<int(CDlgSelectImage&)>;
PLUGIN_API void SetSelectImageRunner(SelectImageRunner runner);
PLUGIN_API int RunSelectImage(CDlgSelectImage& dlg);
