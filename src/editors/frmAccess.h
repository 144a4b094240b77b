#pragma once

#include "editors/PreviewModel.h"

#include <QDialog>

#include <string>

class HostEventReceiver;
class QLabel;
class QListWidget;
class QPushButton;
struct AppContext;

// "Access": who can reach one page. Its one path from TOP with the key each
// step needs, whether /GO reaches it, or that it is an orphan; and the key sets
// that reach it, smallest first. Modal; the host's answer fills it as it comes,
// and the window stays usable when the host goes away meanwhile.
class frmAccess : public QDialog
{
    Q_OBJECT

public:
    frmAccess(AppContext& context, char view, const std::string& page, QWidget* parent = nullptr);

    static void ask(AppContext& context, char view, const std::string& page);

    const preview::AccessInfo& info() const { return m_reader.info(); }

    QLabel* lblPage;
    QLabel* Label1;
    QLabel* lblPath;
    QLabel* lblGo;
    QLabel* lblState;
    QLabel* Label2;
    QListWidget* lstKeySets;
    QPushButton* cmdClose;

private:
    void show();

    AppContext& m_context;
    HostEventReceiver* cbkAccess;
    preview::AccessReader m_reader;
    bool m_broken = false;
};
