// The downloader program: everything main does, in the entry layer.
#pragma once

// Runs the program with its command line and returns (or ends the process
// with) its exit status.
int RunDownloader(int argc, char** argv);
