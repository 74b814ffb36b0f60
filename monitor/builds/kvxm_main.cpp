// The member build of the power monitor.
#include "monitor/startup.h"

int main(int argc, char** argv) { return kvx::MonitorMain(argc, argv); }
