#pragma once

#include <QFont>

class QWidget;

// A form's design font (given in points) as the platform's sans serif. The size is
// fixed in pixels at 96 dpi so that text measured in twips matches what is drawn,
// whatever the screen reports.
QFont designFont(double points, bool bold = false);

// The background every form shares: light grey (&H00C0C0C0), buttons too.
void setFormGrey(QWidget* form);
