// The three dialogs of the web map client. Controls carry their numbers as
// object names ("static" for the unnumbered labels and icons) and sit where
// the layouts in dialog units put them, converted with the dialog font.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CSortListCtrl;

namespace qzwebui {

// Dialog units to pixels: x by a quarter of the average character width,
// y by an eighth of the line height of the dialog font.
struct DialogUnits {
    explicit DialogUnits(const QFont& font);
    QRect Map(int x, int y, int w, int h) const;
    int X(int x) const { return x * baseX / 4; }
    int Y(int y) const { return y * baseY / 8; }
    int baseX = 0;
    int baseY = 0;
};

// Pictures of our own, built into the library: 29204 theme visible, 29205
// theme hidden (14 x 14), icon 29128 (32 x 32).
void RegisterPictures();
QPixmap ServerIcon();

// Lines of a text file as the client reads them (at most 1,022 characters,
// control characters as blanks). The file is deleted when the reader ends.
class AnswerFile {
public:
    AnswerFile(const char* prefix);
    ~AnswerFile();
    bool Ok() const { return !path_.empty(); }
    const char* Path() const { return path_.c_str(); }
    bool Open();
    bool Next(std::string& line);

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

class CProjectDlg : public QDialog {
public:
    CProjectDlg(const QString& server, const QString& user, const QString& password, const QString& project,
                int viewMode, bool split, QWidget* parent = nullptr);

    QString Server() const;
    QString User() const;
    QString Password() const;
    QString Project() const { return chosen_; }
    int ViewMode() const;
    bool Split() const;
    // Reads the project list again (the reload button and leaving a field).
    void LoadProjects();
    int LoadCount() const { return loads_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void Choose(const QString& name);

    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* server_;
    QComboBox* projects_;
    QLabel* description_;
    QButtonGroup* modes_;
    QCheckBox* split_;
    QPushButton* ok_;
    QString chosen_;
    std::map<QString, QString> descriptions_;
    bool loading_ = false;
    bool closing_ = false;
    int loads_ = 0;
};

class CThemeDlg : public QDialog {
public:
    CThemeDlg(const std::string& server, const std::string& user, const std::string& password,
              const std::string& project, const std::string& visibility, QWidget* parent = nullptr);
    const std::string& Visibility() const { return visibility_; }
    CSortListCtrl* List() const { return list_; }
    // Toggles the selected row (nothing without a selection).
    void ToggleSelected();
    void SetAll(bool visible);

private:
    void Load(const std::string& server, const std::string& user, const std::string& password,
              const std::string& project);
    void ShowRow(int row);

    CSortListCtrl* list_;
    std::string visibility_;
};

class CIdentifyDlg : public QDialog {
public:
    CIdentifyDlg(const QString& server, const QString& project, const QString& user, const QString& theme,
                 const QString& type, const QString& id, const std::vector<std::pair<QString, QString>>& rows,
                 QWidget* parent = nullptr);
    CSortListCtrl* List() const { return list_; }

private:
    CSortListCtrl* list_;
};

}  // namespace qzwebui
