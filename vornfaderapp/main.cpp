// The panel's entry: no command line; the whole start-up runs in MyApp::OnInit.
#include "vornfaderapp/my_app.h"

wxIMPLEMENT_APP(MyApp);
