#pragma once

#include <QFont>

// A form's design font (given in points) as the platform's sans serif. The size is
// fixed in pixels at 96 dpi so that text measured in twips matches what is drawn,
// whatever the screen reports.
QFont designFont(double points, bool bold = false);
