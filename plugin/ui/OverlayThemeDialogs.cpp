/*
 * Builds a set of callbacks that open modal dialogs and message boxes over one parent widget and
 * carry values between them and the overlay-data panel. Most callbacks copy the caller's values
 * in, run the dialog and copy the results out only after OK, so a false answer leaves the caller's
 * variables as they were. The legend callback differs: its dialog works on the caller's record
 * through a pointer. The callbacks hold the parent as a plain pointer, so that widget must outlive
 * each use of them.
 */
#include "OverlayThemeDialogs.h"

#include "DlgLayerProperties.h"
#include "DlgLegend.h"
#include "DlgMapServices.h"
#include "DlgShapefile.h"
#include "ExtMessageBox.h"
#include "MessageBoxRules.h"

COverlayDialogs MakeOverlayThemeDialogs(QWidget* parent)
{
    COverlayDialogs d;
    // Purely an output: whatever c holds beforehand is not shown in the dialog, and OK overwrites
    // its path, title, description, conversion flag and system.
    d.addShapefile = [parent](OverlayShapefileChoice& c) {
        CDlgAddShapefile dlg(parent);
        if (dlg.exec() != QDialog::Accepted) return false;
        c.path = dlg.m_path;
        c.title = dlg.m_title;
        c.description = dlg.m_description;
        c.convert = dlg.m_applyConversion;
        c.system = dlg.m_systemCode;
        return true;
    };
    d.portalService = [parent](OverlayServiceChoice& c) {
        CDlgPortalServices dlg(parent);
        if (dlg.exec() != QDialog::Accepted) return false;
        c.title = dlg.m_title;
        c.url = dlg.m_address;
        c.layers = dlg.m_layerName;
        return true;
    };
    d.mapService = [parent](OverlayServiceChoice& c) {
        CDlgSelectWms dlg(parent);
        if (dlg.exec() != QDialog::Accepted) return false;
        c.url = dlg.m_serverAddress;
        c.layers = dlg.m_layers;
        c.styles = dlg.m_styles;
        c.title = dlg.m_title;
        c.description = dlg.m_description;
        return true;
    };
    d.legend = [parent](CThemeLegend& record, const std::vector<CString>& attributes) {
        // Generic because each dialog's m_record has its own record type. The dialog edits the
        // caller's record in place, so there is nothing to copy back after OK.
        auto run = [&](auto& dlg, auto* r) {
            dlg.m_record = r;
            dlg.m_attributes = attributes;
            return dlg.exec() == QDialog::Accepted;
        };
        // The record's dynamic type picks the dialog, not m_featureKind. A record of none of the
        // three types opens nothing and gives false, just like a cancelled dialog.
        if (auto* p = dynamic_cast<CPointThemeLegend*>(&record)) {
            CDlgPointLegend dlg(parent);
            return run(dlg, p);
        }
        if (auto* a = dynamic_cast<CArcThemeLegend*>(&record)) {
            CDlgArcLegend dlg(parent);
            return run(dlg, a);
        }
        if (auto* g = dynamic_cast<CPolygonThemeLegend*>(&record)) {
            CDlgPolygonLegend dlg(parent);
            return run(dlg, g);
        }
        return false;
    };
    d.properties = [parent](CString& title, CString& description) {
        CDlgLayerProperties dlg(parent);
        dlg.m_title = title;
        dlg.m_description = description;
        if (dlg.exec() != QDialog::Accepted) return false;
        title = dlg.m_title;
        description = dlg.m_description;
        return true;
    };
    d.labels = [parent](const std::vector<CString>& attributes, OverlayLabelChoice& c) {
        CDlgLayerLabels dlg(parent);
        dlg.m_attributes = attributes;
        dlg.m_showLabels = c.on ? 1 : 0;
        dlg.m_labelAttribute = c.attribute;
        dlg.m_labelColour = c.colour;
        dlg.m_labelDimension = c.dimension;
        if (dlg.exec() != QDialog::Accepted) return false;
        c.on = dlg.m_showLabels != 0;
        c.attribute = dlg.m_labelAttribute;
        c.colour = dlg.m_labelColour;
        c.dimension = dlg.m_labelDimension;
        return true;
    };
    d.identify = [parent](const std::vector<CString>& attributes, OverlayIdentifyChoice& c) {
        CDlgLayerIdentify dlg(parent);
        dlg.m_attributes = attributes;
        dlg.m_choice = c.openDocument ? 1 : 0;
        dlg.m_linkAttribute = c.attribute;
        dlg.m_searchFolder = c.folder;
        if (dlg.exec() != QDialog::Accepted) return false;
        // Exactly 1 means opening a document; 0 or another value gives false, unlike the labels
        // dialog, where any non-zero value counts as on.
        c.openDocument = dlg.m_choice == 1;
        c.attribute = dlg.m_linkAttribute;
        c.folder = dlg.m_searchFolder;
        return true;
    };
    d.ask = [parent](const CString& question) {
        // Any answer other than Yes counts as a refusal.
        return ShowExtMessageBox(parent, question, MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    d.tell = [parent](const CString& message) { ShowExtMessageBox(parent, message, MB_OK | MB_ICONERROR); };
    return d;
}

void InstallOverlayThemeDialogs(QWidget* parent) { SetOverlayDialogs(MakeOverlayThemeDialogs(parent)); }
