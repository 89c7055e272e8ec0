// gamelore: the viewer of the monthly issue "Gamelore 12.2023".
#include "app/application.h"

int main(int argc, char** argv) { return gl::app::RunGamelore(argc, argv); }
