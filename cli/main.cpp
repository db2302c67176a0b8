#include "cli/driver.h"
#include "output/interrupt_cleanup.h"

// The signal handlers are the program's choice, not the library's: an
// interrupted render removes its temporary file and ends by the signal.
int main(int argc, char** argv) {
    qvn_job::installInterruptCleanup();
    return qvn_cli::run(argc, argv);
}
