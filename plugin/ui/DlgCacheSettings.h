// The cache settings dialog: the largest room the streamed data may take on
// disk ("MaxCache" of section "Vortana3D" in "Vortana3D.ini", megabytes) and
// the button that empties the cache.
#pragma once

#include <cstdint>

#include "DialogSkinned.h"

class QLineEdit;
class QPushButton;

class CDlgCacheSettings : public CDialogSkinned {
public:
    static constexpr int kTemplate = 6114;
    static constexpr int kEditMaxCache = 279;
    static constexpr int kButtonPurge = 210;

    explicit CDlgCacheSettings(QWidget* parent = nullptr);

    // The limit the dialog proposes: the stored "MaxCache" read as a whole
    // number (leading digits; none give 0) when it is 0 or more; for a
    // negative or missing value a quarter of the cache file system's free
    // megabytes, at most 8192 (0 when the free space cannot be read).
    static uint32_t InitialMaxCache();

    uint32_t GetMaxCache() const { return m_maxCache; }
    QLineEdit* MaxCacheEdit() const { return m_edit; }
    QPushButton* PurgeButton() const { return m_purge; }

    // Reads the edit; on a valid unsigned whole number stores it with "%u"
    // and ends with OK. Otherwise says so and stays open, writing nothing.
    void accept() override;
    // Asks, then empties the cache under a wait cursor.
    void OnPurge();

private:
    uint32_t m_maxCache = 0;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_purge = nullptr;
};

// The edit's text as an unsigned 32-bit whole number (blanks around it
// allowed); false for anything else, the value then untouched.
bool ParseUnsigned32(const QString& text, uint32_t* value);
