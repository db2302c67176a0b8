#include "cli/driver.h"

int main(int argc, char** argv) { return qvn_cli::run(argc, argv); }
