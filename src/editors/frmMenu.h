#pragma once

#include "editors/PageEditor.h"
#include "records/Records.h"

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
struct AppContext;

// The menu page editor: one window per open menu page. It reads the page's 25
// selections while it is made, sends the whole page back on Save, swaps
// selections on the host, and hands one selection at a time to the selection
// editor.
class frmMenu : public PageEditor
{
    Q_OBJECT

public:
    explicit frmMenu(AppContext& context, QWidget* parent = nullptr);

    const std::array<SelectionRecord, SelectionsPerPage>& selections() const { return m_selections; }
    bool swapPending() const { return m_swapMode != 0; }

    // The page name of the view was deleted or renamed on the host: when a line
    // of this page leads to it, the selections are read again.
    void destinationGone(char view, const std::string& name);

    QLabel* Label1;
    QGroupBox* Frame3D1;
    QCheckBox* chkShowFile;
    QCheckBox* chkAutoSelect;
    QLabel* Label2;
    QLineEdit* txtDisplayFile;
    QLabel* Label3;
    QLineEdit* txtTitle;
    QGroupBox* Frame3D2;
    QListWidget* lstKids;
    QPushButton* cmdEdit;
    QPushButton* cmdSwap;
    QLineEdit* txtHack;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows the host's selections once the operator agrees; they are not the
    // text being edited, so nothing typed is lost either way.
    void selectionsChangedElsewhere() override;
    // The selection editor closes first; it may ask, and its user keep it open.
    bool closeDependents() override;

private:
    void load();
    void readSelections();
    void fillList();
    void fillPage() override;
    void startSwap();
    void listClicked(int position);
    void editSelection();

    std::array<SelectionRecord, SelectionsPerPage> m_selections{};
    std::int16_t m_swapMode = 0;
    std::int16_t m_swapFirst = 0;
    bool m_hintShown = false;
};
