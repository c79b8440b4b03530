// The main control's one property page (template 200: no controls,
// captioned "General") and the frame the properties verb shows it in.
#pragma once

#include <QDialog>
#include <QWidget>

#include "Dispatch.h"
#include "PluginApi.h"

class PLUGIN_API CSorvexIEpluginPropPage : public QWidget {
public:
    static constexpr int kTemplate = 200;
    static constexpr int kWidthDlu = 250;
    static constexpr int kHeightDlu = 62;
    static constexpr const char* kCaption = "General";  // string 200

    explicit CSorvexIEpluginPropPage(QWidget* parent = nullptr);
    // The template's size in pixels: dialog units of the page's font (a
    // quarter of its average character width, an eighth of its height).
    static QSize TemplateSize(const QFont& font);
};

// The frame of the control's pages: one tab per page, OK, Cancel and Apply.
// The page has nothing to exchange, so the buttons only close the frame.
PLUGIN_API QDialog* CreatePropertyFrame(QWidget* parent);

// The object the control factory hands out for the page's class id.
class PLUGIN_API CSorvexIEpluginPropPageObject : public CDispatchTable {
public:
    ~CSorvexIEpluginPropPageObject() override;
    // The page, made on first use (a window needs the application).
    CSorvexIEpluginPropPage* Page();

private:
    CSorvexIEpluginPropPage* m_page = nullptr;
};
