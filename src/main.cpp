// Process entry of the launcher: the desktop application, or the headless
// dev host with "--dev-host".
#include "app/startup/process_main.h"
#include "app/startup/web_assets.h"

int main(int argc, char** argv) { varu::app::process_main(argc, argv, varu::app::embedded_web_files()); }
