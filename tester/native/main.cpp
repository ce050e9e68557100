// The native front end: the virtual tester around the natively built module.
#include "tester/core/cli.h"

int main(int argc, char** argv) { return vt::TesterMain(argc, argv); }
