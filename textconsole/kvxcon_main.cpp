/*
 * Starts the console and hands its status back as the exit status.
 */
#include "textconsole/console_screens.h"

int main(int argc, char** argv) { return kvx::RunTextConsole(argc, argv); }
