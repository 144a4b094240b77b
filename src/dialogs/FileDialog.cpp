#include "dialogs/FileDialog.h"

// Until the dialog window exists, every call is cancelled.
void ShowFileDialog(AppContext&, const std::string&, QWidget*) {}
