// install.kvx [installation path]
#include "installer/installer.h"

int main(int argc, char** argv) { return kvx::RunInstaller(argc, argv); }
