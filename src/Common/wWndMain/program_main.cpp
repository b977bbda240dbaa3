// The executable's main: the program itself is the entry layer's.
#include "Common/wWndMain/program.h"

int main(int argc, char** argv) { return RunDownloader(argc, argv); }
